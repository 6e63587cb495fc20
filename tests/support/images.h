#pragma once
// Images made in tests: QR codes drawn by an encoder, and files written by the format
// libraries themselves, so that the decoders meet what real writers produce.
#include <cstdint>
#include <string>
#include <vector>

#include "parser/image.h"

namespace ivbk::testing {

// A QR code for text: black modules on white, `scale` pixels per module, a quiet zone of
// `margin` modules, placed at (left, top) on a white canvas of width × height (0: just fits).
parser::ImagePtr qrCode(const std::string& text, int scale = 4, int margin = 4, int width = 0, int height = 0,
                        int left = 0, int top = 0);

// An image of the given format filled by f(x, y) -> {r, g, b, a} (grey takes r).
template <class F>
parser::ImagePtr makeImage(parser::PixelFormat format, int w, int h, F f) {
  auto image = std::make_shared<parser::Image>(format, parser::Rect{0, 0, w, h});
  const int n = parser::Image::bytesPerPixel(format);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto c = f(x, y);
      for (int k = 0; k < n; ++k) image->row(y)[x * n + k] = static_cast<uint8_t>(c[k]);
    }
  }
  return image;
}

// JPEG of a grey or RGB image.
std::string encodeJpeg(const parser::Image& image, int quality = 95);
// JPEG of packed 8-bit C, M, Y, K samples as the buffer holds them.
std::string encodeJpegCmyk(const std::vector<uint8_t>& cmyk, int width, int height);

// PNG from packed rows in the given libpng colour type and bit depth (16-bit samples big
// endian), with an optional palette (RGB triples) and tRNS chunk, optionally interlaced.
struct PngSpec {
  int width = 0, height = 0, colorType = 0, bitDepth = 8;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> trns;
  bool interlaced = false;
};
std::string encodePng(const PngSpec& spec);
// PNG of a grey, RGB or (straight-alpha) RGBA image.
std::string encodePng(const parser::Image& image);

// LZW TIFF of a grey or RGB image.
std::string encodeTiff(const parser::Image& image);

// WebP of an RGB or (straight-alpha) RGBA image.
std::string encodeWebp(const parser::Image& image, bool lossless);

}  // namespace ivbk::testing
