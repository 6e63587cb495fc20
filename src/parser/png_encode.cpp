// PNG encoding, for pictures the drawing of a page embeds in a form every viewer reads.
#include <csetjmp>
#include <cstring>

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

}  // namespace

Result<std::string> encodePng(const Image& image) {
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, writeError, writeWarning);
  if (w.png == nullptr) return fail("PNG 编码失败");
  w.info = png_create_info_struct(w.png);
  if (w.info == nullptr) return fail("PNG 编码失败");
  const int type = image.format() == PixelFormat::Gray8  ? PNG_COLOR_TYPE_GRAY
                   : image.format() == PixelFormat::Rgb8 ? PNG_COLOR_TYPE_RGB
                                                         : PNG_COLOR_TYPE_RGBA;
  std::vector<uint8_t> straight;
  if (setjmp(png_jmpbuf(w.png))) return fail("PNG 编码失败");
  png_set_write_fn(w.png, &w, writeData, flushData);
  // Speed over size: the picture is drawn once and thrown away.
  png_set_compression_level(w.png, 1);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()), 8,
               type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  const size_t rowBytes = static_cast<size_t>(image.width()) * Image::bytesPerPixel(image.format());
  straight.resize(rowBytes);
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.row(y);
    if (image.format() == PixelFormat::Rgba8) {
      // Stored premultiplied; PNG wants straight alpha.
      for (size_t i = 0; i < rowBytes; i += 4) {
        const unsigned a = row[i + 3];
        for (int c = 0; c < 3; ++c) straight[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (row[i + c] * 255u + a / 2) / a));
        straight[i + 3] = static_cast<uint8_t>(a);
      }
      png_write_row(w.png, straight.data());
    } else {
      png_write_row(w.png, const_cast<png_bytep>(row));
    }
  }
  png_write_end(w.png, nullptr);
  return std::move(w.out);
}

}  // namespace ivbk::parser::codecs
