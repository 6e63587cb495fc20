// PNG encoding, for pictures the drawing of a page embeds in a form every viewer reads.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

#include "parser/image_codecs.h"

namespace ivbk::parser::codecs {

namespace {

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string out;
  ~PngWriter() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

[[noreturn]] void writeError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void writeWarning(png_structp, png_const_charp) {}
void writeData(png_structp png, png_bytep data, size_t length) {
  static_cast<PngWriter*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), length);
}
void flushData(png_structp) {}

int colorType(const Image& image) {
  return image.format() == PixelFormat::Gray8 ? PNG_COLOR_TYPE_GRAY
         : image.format() == PixelFormat::Rgb8 ? PNG_COLOR_TYPE_RGB
                                               : PNG_COLOR_TYPE_RGBA;
}

// Every libpng call that may jump back on an error; nothing in this frame is used after the
// jump, and what needs freeing belongs to the caller.
bool writeImage(PngWriter& w, const Image& image, std::vector<uint8_t>& straight) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &w, writeData, flushData);
  // Speed over size: the picture is drawn once and thrown away.
  png_set_compression_level(w.png, 1);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
               colorType(image), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.row(y);
    if (image.format() == PixelFormat::Rgba8) {
      unpremultiply(row, straight.data(), straight.size() / 4);
      png_write_row(w.png, straight.data());
    } else {
      png_write_row(w.png, const_cast<png_bytep>(row));
    }
  }
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace

void unpremultiply(const uint8_t* premultiplied, uint8_t* straight, size_t pixels) {
  for (size_t i = 0; i < pixels * 4; i += 4) {
    const unsigned a = premultiplied[i + 3];
    for (int c = 0; c < 3; ++c) {
      straight[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (premultiplied[i + c] * 255u + a / 2) / a));
    }
    straight[i + 3] = static_cast<uint8_t>(a);
  }
}

Result<std::string> encodePng(const Image& image) {
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, writeError, writeWarning);
  if (w.png == nullptr) return fail("PNG 编码失败");
  w.info = png_create_info_struct(w.png);
  if (w.info == nullptr) return fail("PNG 编码失败");
  std::vector<uint8_t> straight(static_cast<size_t>(image.width()) * 4);
  if (!writeImage(w, image, straight)) return fail("PNG 编码失败");
  return std::move(w.out);
}

}  // namespace ivbk::parser::codecs
