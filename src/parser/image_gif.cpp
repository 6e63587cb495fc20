// GIF pictures (a seal's picture may be one): the first frame, with its transparency.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "parser/image_codecs.h"

namespace ivbk::parser::codecs {

namespace {

// The bytes giflib reads from through gifRead; pos counts what has been handed over so far and
// never passes size.
struct GifSource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
};

// giflib's input callback: it copies at most the bytes still left, so near the end it returns
// fewer than asked and giflib reports the short read itself. A negative length counts as zero, and
// size - pos cannot wrap because pos never exceeds size.
int gifRead(GifFileType* gif, GifByteType* out, int length) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), s->size - s->pos);
  std::memcpy(out, s->data + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

// Lets unique_ptr close the giflib handle on every return path, the early error returns included.
struct GifCloser {
  void operator()(GifFileType* g) const { DGifCloseFile(g, nullptr); }
};

}  // namespace

Result<ImagePtr> decodeGif(std::span<const uint8_t> data) {
  GifSource source{data.data(), data.size()};
  int error = 0;
  // On failure DGifOpen leaves its error code in error, which is turned into the message.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, gifRead, &error));
  if (!gif) return wrap("GIF 数据有误", GifErrorString(error));
  // The canvas size is checked before anything is allocated; negative sizes become 0 first.
  if (auto ok = checkImageSize(std::max(gif->SWidth, 0), std::max(gif->SHeight, 0)); !ok) {
    return std::unexpected(ok.error());
  }
  const int W = gif->SWidth, H = gif->SHeight;
  // Palette index from the latest graphics control extension; -1 matches no index, so without one
  // nothing is transparent.
  int transparent = -1;
  // Records are walked until the first image descriptor; extensions before it only contribute
  // transparency.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return wrap("GIF 数据有误", GifErrorString(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return fail("GIF 数据有误: 没有图像");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return fail("GIF 数据有误");
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb;
        // ext[0] is the block's length and ext + 1 its bytes.
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be consumed so that the next read starts at a record.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return fail("GIF 数据有误");
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return wrap("GIF 数据有误", GifErrorString(gif->Error));
    const GifImageDesc& d = gif->Image;
    // The frame must lie on the canvas whose size was checked.
    if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 || d.Left + d.Width > W || d.Top + d.Height > H) {
      return fail("GIF 数据有误: 图像超出画布");
    }
    // A frame's local palette wins over the global one.
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr) return fail("GIF 数据有误: 没有调色板");
    auto image = std::make_shared<Image>(PixelFormat::Rgba8, Rect{0, 0, W, H});
    // The whole canvas starts fully transparent, so whatever lies outside the frame stays clear.
    for (int y = 0; y < H; ++y) std::memset(image->row(y), 0, static_cast<size_t>(W) * 4);
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    // Interlaced frames arrive in four passes.
    std::vector<int> order;
    if (d.Interlace) {
      // For a height of 10 the rows come as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = start; y < d.Height; y += step) order.push_back(y);
      }
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    for (const int y : order) {
      if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) return fail("GIF 数据有误: 数据不完整");
      uint8_t* out = image->row(d.Top + y) + static_cast<size_t>(d.Left) * 4;
      for (int x = 0; x < d.Width; ++x, out += 4) {
        const int index = line[static_cast<size_t>(x)];
        // An index past the palette is left clear as well, so it never reads past Colors.
        if (index == transparent || index >= map->ColorCount) continue;  // stays clear
        const GifColorType c = map->Colors[index];
        out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
      }
    }
    // Returns after the first frame; later frames are never read.
    return image;
  }
}

}  // namespace ivbk::parser::codecs
