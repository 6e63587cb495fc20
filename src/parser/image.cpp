#include "parser/image.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "parser/image_codecs.h"
#include "platform/files.h"

namespace ivbk::parser {

Image::Image(PixelFormat format, Rect bounds)
    : format_(format),
      bounds_(bounds),
      stride_(static_cast<size_t>(std::max(bounds.width(), 0)) * static_cast<size_t>(bytesPerPixel(format))),
      pix_(std::make_unique_for_overwrite<uint8_t[]>(stride_ * static_cast<size_t>(std::max(bounds.height(), 0)))) {}

Color16 Image::at(int x, int y) const {
  const uint8_t* p = row(y - bounds_.minY) + static_cast<size_t>(x - bounds_.minX) * bytesPerPixel(format_);
  switch (format_) {
    case PixelFormat::Gray8: {
      const uint32_t v = p[0] * 257u;
      return {v, v, v, 0xFFFF};
    }
    case PixelFormat::Rgb8: return {p[0] * 257u, p[1] * 257u, p[2] * 257u, 0xFFFF};
    case PixelFormat::Rgba8: return {p[0] * 257u, p[1] * 257u, p[2] * 257u, p[3] * 257u};
  }
  return {};
}

Result<> checkImageSize(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return fail("图片尺寸为零");
  if (width > kMaxImagePixels || height > kMaxImagePixels || width * height > kMaxImagePixels) {
    static_assert(kMaxImagePixels == 100'000'000, "the message names the limit");
    return fail(fmt::format("图片尺寸过大（{} × {} 像素，上限为 1 亿像素）", width, height));
  }
  return {};
}

Result<ImagePtr> decodeImage(std::span<const uint8_t> data, const SizeNeeded& needed, bool grey) {
  auto starts = [&](std::initializer_list<uint8_t> sig, size_t at = 0) {
    if (data.size() < at + sig.size()) return false;
    return std::memcmp(data.data() + at, sig.begin(), sig.size()) == 0;
  };
  if (data.empty()) return fail("文件为空");
  try {
    if (starts({0xFF, 0xD8, 0xFF})) return codecs::decodeJpeg(data, needed, grey);
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return codecs::decodePng(data);
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return codecs::decodeTiff(data);
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return codecs::decodeWebp(data);
    if (starts({0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A})) return codecs::decodeJbig2(data);
    if (starts({'G', 'I', 'F', '8'})) return codecs::decodeGif(data);
  } catch (const std::bad_alloc&) {
    return fail("内存不足");
  }
  return fail("不支持的图片格式");
}

Result<ImagePtr> loadImageFile(const std::filesystem::path& path, const SizeNeeded& needed, bool grey) {
  // Opened without waiting: a pipe with that name would wait for a writer forever; pipes,
  // sockets and devices are refused before a byte is read, as a device may never end.
  // The whole file is read first: every decoder works on memory, and a file that changes
  // while it is read cannot confuse one of them.
  auto file = platform::openRegularFile(path);
  if (!file) {
    // A folder is no image to open, but the failure is its reading, as for a broken file.
    auto facts = platform::fileFacts(path);
    if (facts && facts->isDir) return wrap("解码图片失败", wrapped("读取文件失败", file.error()));
    return wrap("打开文件失败", file.error());
  }
  auto read = platform::readAll(*file);
  if (!read) return wrap("解码图片失败", wrapped("读取文件失败", read.error()));
  const std::vector<unsigned char>& bytes = *read;
  auto image = decodeImage(bytes, needed, grey);
  if (!image) return wrap("解码图片失败", image.error());
  return image;
}

}  // namespace ivbk::parser
