/*
 * Makes test images in two ways: qrCode rasterises a QR matrix into a Gray8 image, and the
 * encoders turn parser::Image buffers into JPEG, PNG, TIFF and WebP bytes through libjpeg-turbo,
 * libpng, libtiff and libwebp. Each encoder walks the pixels through row() and stride() and
 * returns the whole encoded file as a string. JPEG and PNG library failures become runtime_error,
 * and a pixel format an encoder does not take becomes invalid_argument where the encoder checks
 * it. TIFF is written to a temporary file, read back and removed.
 */
#include "support/images.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

namespace ivbk::testing {

using parser::Image;
using parser::ImagePtr;
using parser::PixelFormat;

ImagePtr qrCode(const std::string& text, int scale, int margin, int width, int height, int left, int top) {
  // Margin 0 here, because the quiet zone is added below in pixels.
  const ZXing::BitMatrix m = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                 .setMargin(0)
                                 .setEncoding(ZXing::CharacterSet::UTF8)
                                 .encode(text, 0, 0);
  // Example: a 21-module code with margin 4 and scale 4 takes (21 + 8) * 4 = 116 pixels per side.
  const int side = (m.width() + 2 * margin) * scale;
  if (width == 0) width = left + side;
  if (height == 0) height = top + side;
  auto image = std::make_shared<Image>(PixelFormat::Gray8, parser::Rect{0, 0, width, height});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Maps a pixel back to module coordinates: with left 0, scale 4 and margin 4, x = 16 gives
      // mx = 4 - 4 = 0, the first module. The x >= left test below keeps pixels left of the code
      // from truncating onto a module.
      const int mx = (x - left) / scale - margin, my = (y - top) / scale - margin;
      const bool inside = x >= left && y >= top && mx >= 0 && my >= 0 && mx < m.width() && my < m.height();
      // Set modules are 0 (black); the quiet zone and the rest of the canvas stay 255 (white).
      image->row(y)[x] = inside && m.get(mx, my) ? 0 : 255;
    }
  }
  return image;
}

namespace {

// tjCompress2 allocates the output buffer itself (flags 0). The bytes are copied into the string
// before tjFree, and a failure throws with turbojpeg's error text.
std::string jpeg(const uint8_t* pixels, int w, int h, int pitch, int format, int subsamp, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, pixels, w, pitch, h, format, &out, &size, subsamp, quality, 0) != 0) {
    tjDestroy(tj);
    throw std::runtime_error(tjGetErrorStr2(nullptr));
  }
  std::string bytes(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Grey uses a single channel; RGB uses 4:4:4, so no chroma is averaged across neighbouring pixels.
std::string encodeJpeg(const Image& image, int quality) {
  const bool grey = image.format() == PixelFormat::Gray8;
  if (!grey && image.format() != PixelFormat::Rgb8) throw std::invalid_argument("JPEG takes grey or RGB");
  return jpeg(image.row(0), image.width(), image.height(), static_cast<int>(image.stride()), grey ? TJPF_GRAY : TJPF_RGB,
              grey ? TJSAMP_GRAY : TJSAMP_444, quality);
}

std::string encodeJpegCmyk(const std::vector<uint8_t>& cmyk, int width, int height) {
  // Rows are packed at 4 bytes per pixel, and quality is fixed at 95.
  return jpeg(cmyk.data(), width, height, width * 4, TJPF_CMYK, TJSAMP_444, 95);
}

std::string encodePng(const PngSpec& spec) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng longjmps back here on any error, so the structs are freed and the error turns into an
  // exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoding failed");
  }
  // Encoded bytes are appended to out through the io pointer instead of a FILE.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // Palette bytes are read in triples, and a trailing one or two bytes are ignored: 7 bytes give 2
  // entries.
  for (size_t i = 0; i + 2 < spec.palette.size(); i += 3) {
    palette.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!spec.trns.empty()) {
    // Palette images take one alpha per entry; other types take one transparent colour, grey
    // reading trns[0] and green and blue defaulting to 0.
    if (spec.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
    } else {
      png_color_16 colour{};
      colour.gray = colour.red = spec.trns[0];
      colour.green = spec.trns.size() > 1 ? spec.trns[1] : 0;
      colour.blue = spec.trns.size() > 2 ? spec.trns[2] : 0;
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  png_write_info(png, info);
  // Assumes rows holds exactly height equal rows: a 10 × 4 RGB 8-bit spec with 120 bytes gives 30
  // bytes per row.
  const size_t rowBytes = spec.rows.size() / spec.height;
  std::vector<png_bytep> rows;
  for (int y = 0; y < spec.height; ++y) rows.push_back(const_cast<png_bytep>(spec.rows.data() + y * rowBytes));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string encodePng(const Image& image) {
  PngSpec spec;
  spec.width = image.width();
  spec.height = image.height();
  // Any format other than Gray8 or Rgb8 is written as RGBA.
  spec.colorType = image.format() == PixelFormat::Gray8  ? PNG_COLOR_TYPE_GRAY
                   : image.format() == PixelFormat::Rgb8 ? PNG_COLOR_TYPE_RGB
                                                         : PNG_COLOR_TYPE_RGBA;
  // Each row is copied at full stride, so the spec overload steps by stride and libpng reads only
  // the width's worth of each row.
  for (int y = 0; y < image.height(); ++y) spec.rows.insert(spec.rows.end(), image.row(y), image.row(y) + image.stride());
  return encodePng(spec);
}

std::string encodeTiff(const Image& image) {
  const bool grey = image.format() == PixelFormat::Gray8;
  std::string templ = (std::filesystem::temp_directory_path() / "ivbk-tiff-XXXXXX").string();
  // libtiff writes to a path, so mkstemp creates a unique file whose descriptor is closed at once,
  // and TIFFOpen reopens it by name.
  const int fd = mkstemp(templ.data());
  close(fd);
  TIFF* tif = TIFFOpen(templ.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width());
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height());
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  // Any non-grey image is described as 3-sample RGB, contiguous, LZW-compressed, 16 rows per
  // strip.
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, grey ? 1 : 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  // Scanlines are written in order from row 0, as a strip-organised file needs.
  for (int y = 0; y < image.height(); ++y) TIFFWriteScanline(tif, const_cast<uint8_t*>(image.row(y)), y, 0);
  TIFFClose(tif);
  std::string bytes = slurp(templ);
  std::filesystem::remove(templ);
  return bytes;
}

std::string encodeWebp(const Image& image, bool lossless) {
  uint8_t* out = nullptr;
  size_t size = 0;
  const int w = image.width(), h = image.height(), stride = static_cast<int>(image.stride());
  // Lossy output uses quality 90, and Gray8 is rejected because libwebp takes only RGB or RGBA
  // here.
  if (image.format() == PixelFormat::Rgb8) {
    size = lossless ? WebPEncodeLosslessRGB(image.row(0), w, h, stride, &out)
                    : WebPEncodeRGB(image.row(0), w, h, stride, 90, &out);
  } else if (image.format() == PixelFormat::Rgba8) {
    size = lossless ? WebPEncodeLosslessRGBA(image.row(0), w, h, stride, &out)
                    : WebPEncodeRGBA(image.row(0), w, h, stride, 90, &out);
  } else {
    throw std::invalid_argument("WebP takes RGB or RGBA");
  }
  std::string bytes(reinterpret_cast<char*>(out), size);
  // The buffer was allocated by libwebp, so it is released with WebPFree after the copy.
  WebPFree(out);
  return bytes;
}

}  // namespace ivbk::testing
