// Preparing images for the QR reader and the sequence of decoding attempts.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/qrdecode.h"
#include "support/images.h"

namespace ivbk::parser {
namespace {

using namespace ivbk::testing;

ImagePtr blank(PixelFormat format, int w, int h, Rect at = {}) {
  auto image = std::make_shared<Image>(format, Rect{at.minX, at.minY, at.minX + w, at.minY + h});
  for (int y = 0; y < h; ++y) std::memset(image->row(y), 0xFF, image->stride());
  return image;
}

TEST(ResizeTest, SizesOfReductionAndEnlargement) {
  const struct {
    int w, h;
    bool down;  // downscaleIfNeeded with 960000, else upscaleIfNeeded with 600
    int wantW, wantH;  // 0: the image itself
  } cases[] = {
      {3000, 4000, true, 848, 1131},  // a phone photo: the area meets the budget
      {4000, 3000, true, 1131, 848},
      {1200, 1000, true, 1073, 894},
      {5000, 5000, true, 979, 979},
      {2480, 3508, true, 823, 1165},  // an A4 scan at 300 dpi
      {1240, 827, true, 1199, 800},
      {1000, 960, true, 0, 0},        // exactly the budget
      {1200, 800, true, 0, 0},
      {10000, 300, true, 6666, 200},  // the short side stays at 200
      {300, 10000, true, 200, 6666},
      {20000, 100, true, 0, 0},       // the 200 floor would enlarge it: left as it is
      {300, 200, false, 600, 400},
      {150, 150, false, 600, 600},
      {599, 10, false, 600, 10},
      {500, 700, false, 0, 0},        // the longer side is already beyond 600
      {600, 300, false, 0, 0},
      {600, 600, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " × " << c.h << (c.down ? " down" : " up"));
    const ImagePtr image = blank(PixelFormat::Gray8, c.w, c.h, Rect{5, 7});
    const ImagePtr got = c.down ? downscaleIfNeeded(image, kImagePixelBudget) : upscaleIfNeeded(image, kUpscaleLongSide);
    if (c.wantW == 0) {
      EXPECT_EQ(got, image);
      continue;
    }
    ASSERT_NE(got, image);
    EXPECT_EQ(got->format(), PixelFormat::Rgba8);
    EXPECT_EQ(got->bounds().minX, 0);
    EXPECT_EQ(got->bounds().minY, 0);
    EXPECT_EQ(got->width(), c.wantW);
    EXPECT_EQ(got->height(), c.wantH);
  }
}

TEST(ResizeTest, NearestNeighbourTakesTruncatedSourcePositions) {
  // Each source pixel's value names its position; the bounds do not start at 0,0.
  auto src = makeImage(PixelFormat::Gray8, 5, 3, [](int x, int y) { return std::array<int, 4>{x * 40 + y, 0, 0, 0}; });
  auto shifted = std::make_shared<Image>(PixelFormat::Gray8, Rect{10, 20, 15, 23});
  for (int y = 0; y < 3; ++y) std::memcpy(shifted->row(y), src->row(y), 5);

  const ImagePtr up = upscaleIfNeeded(shifted, 12);  // 5 × 3 → 12 × 7
  ASSERT_EQ(up->width(), 12);
  ASSERT_EQ(up->height(), 7);
  for (int j = 0; j < 7; ++j) {
    for (int i = 0; i < 12; ++i) {
      const int sx = i * 5 / 12, sy = j * 3 / 7;
      const Color16 c = up->at(i, j);
      EXPECT_EQ(c.r >> 8, static_cast<uint32_t>(sx * 40 + sy)) << i << "," << j;
      EXPECT_EQ(c.a >> 8, 255u);
    }
  }
}

TEST(PrepareTest, ContrastGreyIsTheIntegerLuminanceOfPremultipliedColour) {
  const struct {
    PixelFormat format;
    std::array<int, 4> pixel;
    int want;
  } cases[] = {
      {PixelFormat::Rgb8, {255, 255, 255, 255}, 255},
      {PixelFormat::Rgb8, {0, 0, 0, 255}, 0},
      {PixelFormat::Rgb8, {255, 0, 0, 255}, 76},   // 19595 × 65535 >> 24 = 76.5…
      {PixelFormat::Rgb8, {0, 255, 0, 255}, 150},
      {PixelFormat::Rgb8, {0, 0, 255, 255}, 29},
      {PixelFormat::Rgb8, {1, 0, 0, 255}, 0},      // no rounding term
      {PixelFormat::Rgb8, {200, 30, 40, 255}, 82},
      {PixelFormat::Rgba8, {100, 50, 25, 128}, 62},  // already premultiplied
      {PixelFormat::Gray8, {137, 0, 0, 0}, 137},
  };
  for (const auto& c : cases) {
    const auto image = makeImage(c.format, 1, 1, [&](int, int) { return c.pixel; });
    const ImagePtr grey = enhanceQRContrast(image);
    EXPECT_EQ(grey->format(), PixelFormat::Gray8);
    EXPECT_EQ(grey->row(0)[0], c.want) << c.pixel[0] << "," << c.pixel[1] << "," << c.pixel[2];
  }
  auto shifted = blank(PixelFormat::Rgb8, 3, 2, Rect{4, 9});
  EXPECT_EQ(enhanceQRContrast(shifted)->bounds().minY, 9);
}

TEST(PrepareTest, RgbaCopyKeepsBoundsAndAnRgbaImageItself) {
  const auto rgba = blank(PixelFormat::Rgba8, 4, 4);
  EXPECT_EQ(normalizeToRGBA(rgba), rgba);
  const auto grey = makeImage(PixelFormat::Gray8, 2, 1, [](int x, int) { return std::array<int, 4>{x ? 200 : 7, 0, 0, 0}; });
  const ImagePtr copy = normalizeToRGBA(grey);
  ASSERT_NE(copy, grey);
  EXPECT_EQ(copy->format(), PixelFormat::Rgba8);
  EXPECT_EQ(std::vector<uint8_t>(copy->row(0), copy->row(0) + 8), (std::vector<uint8_t>{7, 7, 7, 255, 200, 200, 200, 255}));
}

struct Seen {
  PixelFormat format;
  int w, h;
  const Image* image;
};

// Records each attempt and fails it with its number, or succeeds at attempt `succeedAt`.
QRAttempt recorder(std::vector<Seen>& seen, int succeedAt = 0) {
  return [&seen, succeedAt](const Image& image) -> Result<std::string> {
    seen.push_back({image.format(), image.width(), image.height(), &image});
    const int n = static_cast<int>(seen.size());
    if (n == succeedAt) return "found";
    return fail("attempt " + std::to_string(n));
  };
}

TEST(DecodeAttemptsTest, EachAttemptWorksOnACopyOfTheInput) {
  {
    SCOPED_TRACE("small grey image: four attempts, the last enlarged");
    std::vector<Seen> seen;
    const auto image = blank(PixelFormat::Gray8, 300, 300);
    const auto r = decodeQRFromImage(image, recorder(seen));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].image, image.get());
    EXPECT_EQ(seen[1].format, PixelFormat::Gray8);
    EXPECT_EQ(seen[2].format, PixelFormat::Rgba8);
    EXPECT_EQ(seen[3].format, PixelFormat::Rgba8);
    EXPECT_EQ(seen[3].w, 600);
    EXPECT_EQ(seen[3].h, 600);
    EXPECT_EQ(r.error().message, "attempt 4");
  }
  for (auto [w, h] : {std::pair{800, 600}, std::pair{700, 300}}) {
    SCOPED_TRACE(::testing::Message() << w << " × " << h << ": no enlargement, the third attempt's error");
    std::vector<Seen> seen;
    const auto r = decodeQRFromImage(blank(PixelFormat::Rgb8, w, h), recorder(seen));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(r.error().message, "attempt 3");
  }
  {
    SCOPED_TRACE("an RGBA image: the third attempt repeats the first");
    std::vector<Seen> seen;
    const auto image = blank(PixelFormat::Rgba8, 100, 100);
    decodeQRFromImage(image, recorder(seen));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].image, image.get());
  }
  {
    SCOPED_TRACE("the first success ends the sequence");
    std::vector<Seen> seen;
    const auto r = decodeQRFromImage(blank(PixelFormat::Rgb8, 100, 100), recorder(seen, 2));
    EXPECT_EQ(seen.size(), 2u);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "found");
  }
}

TEST(DecodeQRTest, ReadsTrimmedTextAndParsesThePayload) {
  const std::string payload = "01,10,044001900111,12345678,100.00,20240105,,";
  {
    auto text = tryDecodeQR(*qrCode("  " + payload + "\n"));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, payload);
  }
  {
    // Colour and transparency reach the reader too: a red code on a white, opaque RGBA image.
    auto grey = qrCode(payload);
    auto red = makeImage(PixelFormat::Rgba8, grey->width(), grey->height(), [&](int x, int y) {
      return grey->row(y)[x] ? std::array<int, 4>{255, 255, 255, 255} : std::array<int, 4>{160, 0, 0, 255};
    });
    auto fields = decodeQRFromImageWithDetail(red);
    ASSERT_TRUE(fields) << fields.error().message;
    EXPECT_EQ(fields->InvoiceNumber, "12345678");
    EXPECT_EQ(fields->ParsedDate, "2024-01-05");
  }
  const struct {
    const char* name;
    ImagePtr image;
    std::string want;
  } failures[] = {
      {"white only", blank(PixelFormat::Gray8, 200, 200), "未识别到二维码"},
      {"blank text", qrCode(" \t　 "), "二维码内容为空"},
      {"five fields", qrCode("01,10,044001900111,12345678,100.00"),
       "发票二维码字段数量不足，需要至少6个字段，当前5个: 01,10,044001900111,12345678,100.00"},
  };
  for (const auto& f : failures) {
    auto r = decodeQRFromImageWithDetail(f.image);
    ASSERT_FALSE(r) << f.name;
    EXPECT_EQ(r.error().message, f.want) << f.name;
  }
}

}  // namespace
}  // namespace ivbk::parser
