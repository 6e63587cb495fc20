#pragma once
// Raster images for QR decoding, and decoding of image files by their content.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "common/error.h"

namespace ivbk::parser {

// Rgba8 is alpha-premultiplied, like every colour read through Image::at.
enum class PixelFormat : uint8_t { Gray8, Rgb8, Rgba8 };

// Bounds: min inclusive, max exclusive; they need not start at 0,0.
struct Rect {
  int minX = 0, minY = 0, maxX = 0, maxY = 0;
  int width() const { return maxX - minX; }
  int height() const { return maxY - minY; }
};

// A colour with 16-bit, alpha-premultiplied channels (0 to 65535).
struct Color16 {
  uint32_t r = 0, g = 0, b = 0, a = 0;
};

class Image;
// Images are immutable once built and shared; an operation that changes nothing hands back
// the very same pointer, which callers may test for.
using ImagePtr = std::shared_ptr<const Image>;

class Image {
 public:
  // Pixels are left uninitialised for the caller to fill.
  Image(PixelFormat format, Rect bounds);

  PixelFormat format() const { return format_; }
  const Rect& bounds() const { return bounds_; }
  int width() const { return bounds_.width(); }
  int height() const { return bounds_.height(); }
  size_t stride() const { return stride_; }
  static int bytesPerPixel(PixelFormat f) { return f == PixelFormat::Gray8 ? 1 : f == PixelFormat::Rgb8 ? 3 : 4; }

  // Row y counted from the top of the bounds (0 .. height-1).
  uint8_t* row(int y) { return pix_.get() + static_cast<size_t>(y) * stride_; }
  const uint8_t* row(int y) const { return pix_.get() + static_cast<size_t>(y) * stride_; }

  // The pixel at (x, y) in bound coordinates.
  Color16 at(int x, int y) const;

 private:
  PixelFormat format_;
  Rect bounds_;
  size_t stride_;
  std::unique_ptr<uint8_t[]> pix_;
};

// Decoding refuses anything larger than this, from the image header, before the pixels are
// allocated: a few hundred bytes of PNG can declare a picture of gigabytes.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;

struct Size {
  int width = 0, height = 0;
};

// The grey (luma) of an 8-bit colour, as the QR search computes it everywhere: 16-bit
// weights summing to 65536, so that equal channels give their value back; the channels
// widened to 16 bits (times 257) keep the sum below 2^32.
inline uint8_t greyOf(uint8_t r, uint8_t g, uint8_t b) {
  const uint32_t sum = 19595u * (r * 257u) + 38470u * (g * 257u) + 7471u * (b * 257u);
  return static_cast<uint8_t>(sum >> 24);
}

// Given an image's full size, the smallest size its user will work with. A decoder that can
// reduce while decoding (JPEG, by 1/2, 1/4 or 1/8, averaging) then returns an image at
// least that large instead of the full one, in a fraction of the time and memory.
using SizeNeeded = std::function<Size(int width, int height)>;

// Decodes JPEG, PNG, TIFF, WebP, JBIG2 (with its file header) or GIF, recognised by the
// content. Grey images come back Gray8, opaque colour Rgb8, images with transparency Rgba8.
// With grey, a colour JPEG comes back Gray8 too (its luma; the other formats keep their
// colour).
Result<ImagePtr> decodeImage(std::span<const uint8_t> data, const SizeNeeded& needed = {}, bool grey = false);

// "打开文件失败: <cause>" or "解码图片失败: <cause>".
Result<ImagePtr> loadImageFile(const std::filesystem::path& path, const SizeNeeded& needed = {}, bool grey = false);

// The size check shared by every decoder: positive sides within kMaxImagePixels.
Result<> checkImageSize(uint64_t width, uint64_t height);

}  // namespace ivbk::parser
