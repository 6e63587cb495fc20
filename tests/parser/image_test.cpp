// Decoding image files by their content: every format and pixel layout the writers produce,
// and damaged or absurd files refused with a clean error.
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include "parser/image.h"
#include "platform/files.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace ivbk::parser {
namespace {

using namespace ivbk::testing;
using Rgba = std::array<int, 4>;

// Views the string's bytes without copying; the span is valid only while the string lives.
std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Four flat quadrants of 8 × 8, aligned with JPEG blocks so that lossy codecs keep them.
const Rgba kQuadrants[4] = {{200, 30, 40, 255}, {20, 180, 60, 255}, {30, 40, 220, 255}, {250, 250, 250, 255}};
// Grey levels for the same four quadrants.
const int kGreys[4] = {20, 90, 160, 240};
// Quadrant index 0–3 of a 16 × 16 image, left to right then top to bottom: (10, 3) is 1 and (3,
// 10) is 2.
int quadrant(int x, int y) { return (y / 8) * 2 + x / 8; }

Rgba colour(int x, int y) { return kQuadrants[quadrant(x, y)]; }
Rgba grey(int x, int y) {
  const int v = kGreys[quadrant(x, y)];
  return {v, v, v, 255};
}

// Packed rows for PngSpec.
template <class F>
std::vector<uint8_t> rows(int w, int h, F sample) {
  // Appends each value the sample returns as one byte, so a sample may return 16-bit channels as
  // high and low bytes or any number of channels.
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int v : sample(x, y)) out.push_back(static_cast<uint8_t>(v));
    }
  }
  return out;
}

// Bitwise CRC-32 of the kind PNG chunks carry, so hand-built chunks pass the decoder's checksum
// test.
uint32_t crc32(const std::string& data) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

// Big- and little-endian fields for the hand-built PNG, WebP and TIFF headers.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }

std::string pngChunk(const std::string& type, const std::string& data) {
  // A chunk is its data length, its type, the data, then the CRC of type and data.
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG that declares width × height and carries no pixels.
std::string pngDeclaring(uint32_t w, uint32_t h) {
  // The checksums are right, so a refusal of such a file comes from its declared size or its
  // missing pixels, not from a checksum.
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", be32(w) + be32(h) + std::string("\x08\x00\x00\x00\x00", 5)) +
         pngChunk("IDAT", "") + pngChunk("IEND", "");
}

// A small JPEG whose frame header is rewritten to declare width × height.
std::string jpegDeclaring(uint16_t w, uint16_t h) {
  // A real 16 × 16 grey JPEG is encoded first, so only the declared size is wrong.
  std::string jpg = encodeJpeg(*makeImage(PixelFormat::Gray8, 16, 16, grey));
  const size_t sof = jpg.find("\xFF\xC0");
  // After the marker come two length bytes and one precision byte, so bytes 5–6 hold the height
  // and bytes 7–8 the width, big-endian.
  jpg[sof + 5] = char(h >> 8), jpg[sof + 6] = char(h), jpg[sof + 7] = char(w >> 8), jpg[sof + 8] = char(w);
  return jpg;
}

// A lossless WebP header declaring width × height (at most 16384 each).
std::string webpDeclaring(uint32_t w, uint32_t h) {
  // Width − 1 fills the low 14 bits and height − 1 the next 14. 16384 is the largest size because
  // 16384 − 1 = 16383 is the largest 14-bit value.
  const uint32_t bits = (w - 1) | ((h - 1) << 14);
  const std::string body = std::string("\x2F", 1) + le32(bits) + std::string(11, '\0');
  const std::string chunk = "VP8L" + le32(static_cast<uint32_t>(body.size())) + body;
  // The RIFF size counts the 4 bytes of WEBP plus the whole chunk.
  return "RIFF" + le32(static_cast<uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

// A classic TIFF directory declaring width × height grey pixels in one strip of 64 bytes.
std::string tiffDeclaring(uint32_t w, uint32_t h) {
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 8 + 2 + 8 * 12 + 4},
                 {277, 3, 1}, {278, 4, h}, {279, 4, 64}};
  // Little-endian header pointing to a directory at offset 8, then the number of entries.
  std::string out = std::string("II*\0", 4) + le32(8) + le16(static_cast<uint16_t>(std::size(entries)));
  for (const auto& e : entries) {
    // Each entry is 12 bytes: tag, type, a count of 1, then the value. Type 3 values take two
    // bytes padded to four.
    out += le16(e.tag) + le16(e.type) + le32(1) + (e.type == 3 ? le16(static_cast<uint16_t>(e.value)) + le16(0) : le32(e.value));
  }
  out += le32(0);
  out.resize(out.size() + 64, '\x80');
  // The strip offset above assumed 8 entries of directory; fix it to where the data starts.
  const uint32_t dataAt = static_cast<uint32_t>(out.size() - 64);
  // The strip-offset entry is the sixth, index 5, and its value field sits 8 bytes into the entry:
  // 8 + 2 + 5 × 12 + 8 = 78.
  const size_t stripEntry = 8 + 2 + 5 * 12 + 8;
  out.replace(stripEntry, 4, le32(dataAt));
  return out;
}

// One decoding case: the file bytes are built when the case runs, the image must come back in
// format, and each sampled channel must be within tolerance of want.
struct DecodeCase {
  const char* name;
  std::function<std::string()> file;
  PixelFormat format;
  std::function<Rgba(int, int)> want;  // 8-bit premultiplied
  int tolerance = 0;
};

TEST(ImageDecodeTest, FormatsAndLayoutsDecodeToTheirPixels) {
  const auto rgbImage = makeImage(PixelFormat::Rgb8, 16, 16, colour);
  const auto greyImage = makeImage(PixelFormat::Gray8, 16, 16, grey);
  // Straight alpha as the writers take it; the decoder premultiplies.
  auto halfAlpha = [](int x, int y) {
    Rgba c = colour(x, y);
    // Quadrant 0 is half transparent, quadrant 1 fully transparent, the others opaque.
    c[3] = quadrant(x, y) == 0 ? 128 : quadrant(x, y) == 1 ? 0 : 255;
    return c;
  };
  auto premultiplied = [&](int x, int y) {
    Rgba c = halfAlpha(x, y);
    // Rounded premultiplication: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    for (int k = 0; k < 3; ++k) c[k] = (c[k] * c[3] + 127) / 255;
    return c;
  };
  const auto rgbaImage = makeImage(PixelFormat::Rgba8, 16, 16, halfAlpha);
  // Palette of the four quadrant colours, 4 bits per index.
  std::vector<uint8_t> palette;
  for (const auto& q : kQuadrants) palette.insert(palette.end(), {uint8_t(q[0]), uint8_t(q[1]), uint8_t(q[2])});
  std::vector<uint8_t> indexRows;
  for (int y = 0; y < 16; ++y) {
    // Two 4-bit indexes per byte, the left pixel in the high nibble. The palette is in quadrant
    // order, so each pixel's index is its quadrant.
    for (int x = 0; x < 16; x += 2) indexRows.push_back(uint8_t(quadrant(x, y) << 4 | quadrant(x + 1, y)));
  }
  auto paletteWithTrns = [&](int x, int y) {
    const int q = quadrant(x, y);
    Rgba c = colour(x, y);
    // The transparency list {0, 100} below covers palette entries 0 and 1 only, so the later
    // entries stay opaque.
    c[3] = q == 0 ? 0 : q == 1 ? 100 : 255;
    for (int k = 0; k < 3; ++k) c[k] = (c[k] * c[3] + 127) / 255;
    return c;
  };
  // Inverted ink values as print programs store them: 255 means no ink.
  auto cmykFile = [] {
    std::vector<uint8_t> cmyk;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const Rgba c = colour(x, y);
        if (quadrant(x, y) == 3) {
          cmyk.insert(cmyk.end(), {255, 255, 255, 128});  // half black, no colour ink
        } else {
          // With inverted storage, colour ink equal to the wanted RGB values and black at 255 give
          // those values back. In quadrant 3, black 128 over no colour ink gives grey 128.
          cmyk.insert(cmyk.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 255});
        }
      }
    }
    return encodeJpegCmyk(cmyk, 16, 16);
  };
  auto cmykWant = [](int x, int y) { return quadrant(x, y) == 3 ? Rgba{128, 128, 128, 255} : colour(x, y); };

  // Lossy codecs get a tolerance: 6 for colour and CMYK JPEG, 3 for grey JPEG, 12 for lossy WebP.
  // Every other case must match exactly.
  const DecodeCase cases[] = {
      {"jpeg colour", [&] { return encodeJpeg(*rgbImage); }, PixelFormat::Rgb8, colour, 6},
      {"jpeg grey", [&] { return encodeJpeg(*greyImage); }, PixelFormat::Gray8, grey, 3},
      {"jpeg cmyk", cmykFile, PixelFormat::Rgb8, cmykWant, 6},
      {"png rgb", [&] { return encodePng(*rgbImage); }, PixelFormat::Rgb8, colour},
      {"png grey", [&] { return encodePng(*greyImage); }, PixelFormat::Gray8, grey},
      {"png rgba", [&] { return encodePng(*rgbaImage); }, PixelFormat::Rgba8, premultiplied},
      {"png grey 1-bit",
       [] {
         PngSpec s{16, 16, PNG_COLOR_TYPE_GRAY, 1, {}, {}, {}, false};
         // Each row is two bytes of 1-bit pixels. The first is 0xFF in the top half and 0x00
         // below, covering x 0–7; then 0x0F makes x 8–11 black and 12–15 white.
         for (int y = 0; y < 16; ++y) s.rows.insert(s.rows.end(), {uint8_t(y < 8 ? 0xFF : 0x00), uint8_t(0x0F)});
         return encodePng(s);
       },
       PixelFormat::Gray8,
       [](int x, int y) {
         const int v = (y < 8 && x < 8) || x >= 12 ? 255 : 0;
         return Rgba{v, v, v, 255};
       }},
      {"png palette 4-bit", [&] { return encodePng(PngSpec{16, 16, PNG_COLOR_TYPE_PALETTE, 4, indexRows, palette, {}, false}); },
       PixelFormat::Rgb8, colour},
      {"png palette with transparency",
       [&] { return encodePng(PngSpec{16, 16, PNG_COLOR_TYPE_PALETTE, 4, indexRows, palette, {0, 100}, false}); },
       PixelFormat::Rgba8, paletteWithTrns},
      {"png rgb 16-bit",
       [] {
         return encodePng(PngSpec{16, 16, PNG_COLOR_TYPE_RGB, 16, rows(16, 16, [](int x, int y) {
                                    const Rgba c = colour(x, y);
                                    // Each 16-bit channel has the colour as its high byte and a
                                    // differing low byte. The exact match requires the 8-bit
                                    // result to be the high byte alone: blue 40 with low byte 0xFF
                                    // would round to 41.
                                    return std::vector<int>{c[0], 0xC8, c[1], 0x37, c[2], 0xFF};
                                  })});
       },
       PixelFormat::Rgb8, colour},
      {"png grey 16-bit",
       [] {
         return encodePng(PngSpec{16, 16, PNG_COLOR_TYPE_GRAY, 16,
                                  rows(16, 16, [](int x, int y) { return std::vector<int>{grey(x, y)[0], 0x80}; })});
       },
       PixelFormat::Gray8, grey},
      {"png grey with alpha",
       [] {
         return encodePng(PngSpec{16, 16, PNG_COLOR_TYPE_GRAY_ALPHA, 8,
                                  rows(16, 16, [](int x, int y) { return std::vector<int>{grey(x, y)[0], x < 8 ? 255 : 51}; })});
       },
       PixelFormat::Rgba8,
       [](int x, int y) {
         // Grey with alpha becomes premultiplied Rgba8: level 240 at alpha 51 gives (12240 + 127)
         // / 255 = 48.
         const int a = x < 8 ? 255 : 51, v = (grey(x, y)[0] * a + 127) / 255;
         return Rgba{v, v, v, a};
       }},
      {"png interlaced", [&] {
         PngSpec s{16, 16, PNG_COLOR_TYPE_RGB, 8, rows(16, 16, [](int x, int y) {
                     const Rgba c = colour(x, y);
                     return std::vector<int>{c[0], c[1], c[2]};
                   }), {}, {}, true};
         return encodePng(s);
       },
       PixelFormat::Rgb8, colour},
      {"tiff grey", [&] { return encodeTiff(*greyImage); }, PixelFormat::Gray8, grey},
      {"tiff rgb", [&] { return encodeTiff(*rgbImage); }, PixelFormat::Rgba8, colour},
      {"webp lossless", [&] { return encodeWebp(*rgbImage, true); }, PixelFormat::Rgb8, colour},
      {"webp lossless alpha", [&] { return encodeWebp(*rgbaImage, true); }, PixelFormat::Rgba8, premultiplied},
      {"webp lossy", [&] { return encodeWebp(*rgbImage, false); }, PixelFormat::Rgb8, colour, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file();
    auto image = decodeImage(bytesOf(file));
    ASSERT_TRUE(image) << image.error().message;
    const Image& im = **image;
    EXPECT_EQ(im.format(), c.format);
    ASSERT_EQ(im.width(), 16);
    ASSERT_EQ(im.height(), 16);
    // Away from quadrant edges, where lossy codecs blur.
    for (int y : {2, 5, 10, 13}) {
      for (int x : {2, 5, 10, 13}) {
        const Color16 got = im.at(x, y);
        const Rgba want = c.want(x, y);
        // Color16 channels are 16-bit; their high byte is compared with the 8-bit expectation.
        const int channels[4] = {int(got.r >> 8), int(got.g >> 8), int(got.b >> 8), int(got.a >> 8)};
        for (int k = 0; k < 4; ++k) {
          EXPECT_NEAR(channels[k], want[k], c.tolerance) << "pixel " << x << "," << y << " channel " << k;
        }
      }
    }
  }
}

TEST(ImageDecodeTest, DamagedAndAbsurdFilesGiveCleanErrors) {
  // The quadrant pattern is repeated four times each way, so the files are large enough to cut at
  // different points.
  const auto rgbImage = makeImage(PixelFormat::Rgb8, 64, 64, [](int x, int y) { return colour(x % 16, y % 16); });
  const std::string jpg = encodeJpeg(*rgbImage), png = encodePng(*rgbImage), tif = encodeTiff(*rgbImage),
                    webp = encodeWebp(*rgbImage, false);
  std::string badCrc = png;
  // 8 signature bytes, then 4 of length, 4 of type and 13 of IHDR data, so byte 29 is the first
  // byte of the IHDR CRC.
  badCrc[29] ^= 0x55;  // inside the IHDR checksum
  const struct {
    const char* name;
    std::string file;
    std::string want;  // the whole message, or its beginning when it ends in ": "
  } cases[] = {
      {"empty", "", "文件为空"},
      {"text", "hello, world", "不支持的图片格式"},
      {"gif cut short", "GIF89a\x10\x00\x10\x00", "GIF 数据有误: "},
      {"jpeg cut in half", jpg.substr(0, jpg.size() / 2), "JPEG 数据有误: "},
      {"jpeg header only", jpg.substr(0, 40), "JPEG 数据有误: "},
      {"jpeg tables only", jpg.substr(0, jpg.find("\xFF\xC0")) + "\xFF\xD9", "JPEG 数据有误: "},
      {"png cut in half", png.substr(0, png.size() / 2), "PNG 数据有误: "},
      {"png signature only", png.substr(0, 8), "PNG 数据有误: "},
      {"png checksum", badCrc, "PNG 数据有误: "},
      {"png zero width", pngDeclaring(0, 16), "PNG 数据有误: "},
      {"tiff cut short", tif.substr(0, 100), "TIFF 数据有误: "},
      {"webp cut in half", webp.substr(0, webp.size() / 2), "WebP 数据有误"},
      {"png of 10^10 pixels", pngDeclaring(100000, 100000), "图片尺寸过大（100000 × 100000 像素，上限为 1 亿像素）"},
      {"png one pixel too many", pngDeclaring(10000, 10001), "图片尺寸过大（10000 × 10001 像素，上限为 1 亿像素）"},
      {"png of 2^31 columns", pngDeclaring(0x7FFFFFFF, 1), "图片尺寸过大（2147483647 × 1 像素，上限为 1 亿像素）"},
      {"jpeg of 65500²", jpegDeclaring(65500, 65500), "图片尺寸过大（65500 × 65500 像素，上限为 1 亿像素）"},
      {"webp of 16384²", webpDeclaring(16384, 16384), "图片尺寸过大（16384 × 16384 像素，上限为 1 亿像素）"},
      {"tiff of 200000²", tiffDeclaring(200000, 200000), "图片尺寸过大（200000 × 200000 像素，上限为 1 亿像素）"},
  };
  // Oversized files are refused from their declared size, with both dimensions in the message. The
  // limit is 10^8 pixels, so 10000 × 10001 = 100,010,000 already exceeds it, and 65500², 16384²
  // and 200000² do as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decodeImage(bytesOf(c.file));
    ASSERT_FALSE(image);
    // A want ending in ": " must be followed by some detail from the decoder.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(image.error().message.starts_with(c.want)) << image.error().message;
      EXPECT_GT(image.error().message.size(), c.want.size());
    } else {
      EXPECT_EQ(image.error().message, c.want);
    }
  }
}

TEST(ImageDecodeTest, JpegWarningsAreToleratedButATruncatedFileIsNot) {
  const auto image = makeImage(PixelFormat::Gray8, 64, 64, [](int x, int y) { return grey(x % 16, y % 16); });
  std::string jpg = encodeJpeg(*image);
  // Stray bytes before the end marker, as some cameras write them: a warning only.
  std::string stray = jpg;
  stray.insert(stray.size() - 2, "\x12\x34\x56");
  auto ok = decodeImage(bytesOf(stray));
  ASSERT_TRUE(ok) << ok.error().message;
  // Pixel (2, 2) must still be grey level 20, so tolerating the warning did not damage the image.
  EXPECT_EQ((*ok)->at(2, 2).r >> 8, 20u);
  // The end missing: the decoder would make up the rest.
  auto cut = decodeImage(bytesOf(jpg.substr(0, jpg.size() * 3 / 4)));
  ASSERT_FALSE(cut);
  // Here the premature-end warning becomes an error, with its text kept after the JPEG prefix.
  EXPECT_EQ(cut.error().message, "JPEG 数据有误: Premature end of JPEG file");
}

TEST(ImageDecodeTest, AJpegIsReducedWhileDecodingButNeverBelowTheSizeNeeded) {
  const auto big = makeImage(PixelFormat::Rgb8, 64, 48, [](int x, int y) { return colour(x % 16, y % 16); });
  const std::string jpg = encodeJpeg(*big), png = encodePng(*big);
  const struct {
    Size needed;
    int w, h;
  } cases[] = {{{64, 48}, 64, 48}, {{33, 10}, 64, 48}, {{32, 24}, 32, 24}, {{20, 20}, 32, 24}, {{16, 12}, 16, 12}, {{1, 1}, 8, 6}};
  for (const auto& c : cases) {
    Size asked;
    // The callback receives the full size before decoding and returns the size the caller needs.
    auto image = decodeImage(bytesOf(jpg), [&](int w, int h) {
      asked = {w, h};
      return c.needed;
    });
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(asked.width, 64);
    EXPECT_EQ(asked.height, 48);
    // The result is the smallest of full, half, quarter or eighth size that still covers the need
    // both ways. 33 × 10 needs full width because half is 32; 20 × 20 gets half because a quarter
    // is only 16 wide; 1 × 1 stops at an eighth, 8 × 6.
    EXPECT_EQ((*image)->width(), c.w) << c.needed.width << " × " << c.needed.height;
    EXPECT_EQ((*image)->height(), c.h) << c.needed.width << " × " << c.needed.height;
  }
  // Other formats come at full size.
  auto full = decodeImage(bytesOf(png), [](int, int) { return Size{1, 1}; });
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)->width(), 64);
}

TEST(LoadImageFileTest, ErrorsNameTheStep) {
  TempDir dir;
  writeFile(dir / "empty.png", "");
  writeFile(dir / "photo.jpg", encodePng(*makeImage(PixelFormat::Gray8, 16, 16, grey)));
  std::filesystem::create_directories(dir / "folder.png");
  // A named pipe under an image name, to check the refusal before reading.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);

  // Each message names the failed step: opening, or decoding followed by the reason. A directory
  // opens but fails at reading.
  auto missing = loadImageFile(dir / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "打开文件失败: No such file or directory");
  auto empty = loadImageFile(dir / "empty.png");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "解码图片失败: 文件为空");
  auto folder = loadImageFile(dir / "folder.png");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "解码图片失败: 读取文件失败: Is a directory");
  // Refused before a byte is read: reading a pipe would wait for a writer for ever.
  auto pipe = loadImageFile(dir / "pipe.jpg");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().message, std::string("打开文件失败: ") + platform::kNotRegularFile);
  // The content decides, not the name.
  auto png = loadImageFile(dir / "photo.jpg");
  ASSERT_TRUE(png) << png.error().message;
  // PNG bytes under a .jpg name decode as the grey PNG they are.
  EXPECT_EQ((*png)->format(), PixelFormat::Gray8);
}

}  // namespace
}  // namespace ivbk::parser
