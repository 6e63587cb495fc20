/*
 * Turns one invoice file into the PDF of its printed pages. An .ofd extension in any letter case
 * goes to the OFD renderer. Any other file is sorted by its bytes: a PDF header, JPEG start bytes,
 * or anything else as a picture. These three share one leased engine and one PdfWriter, and each
 * adds its pages in order, finishing every page before the next. The writer's save yields the
 * bytes. jpegOrientation and orientationMatrix let a JPEG be placed upright from its header alone.
 */
#include "parser/printpages.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "parser/image.h"
#include "parser/ofd/ofd.h"
#include "platform/files.h"

namespace ivbk::parser {

namespace {

// Pictures are laid out at 150 dots per inch; the sheet scales them to their slot anyway.
constexpr double kPointsPerPixel = 72.0 / 150.0;

bool startsWith(std::span<const unsigned char> b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

// Only the first 1024 bytes are searched, so a header after a little leading junk still counts,
// but one further in does not.
bool looksLikePdf(std::span<const unsigned char> b) {
  const std::string_view head(reinterpret_cast<const char*>(b.data()), std::min<size_t>(b.size(), 1024));
  return head.find("%PDF-") != std::string_view::npos;
}

// Pages keep their source order, each sized to its shown box; the first page that cannot be read
// or written fails the whole file.
Result<> addPdfPages(const PdfiumPool::Lease& lease, PdfWriter& out, std::vector<unsigned char> bytes) {
  auto doc = openPdfDocument(lease, std::move(bytes));
  if (!doc) return wrap("打开 PDF 失败", doc.error());
  const int pages = lease.api().FPDF_GetPageCount(doc->get());
  if (pages <= 0) return fail("PDF 没有页面");
  for (int i = 0; i < pages; ++i) {
    // A page whose annotations cannot be merged still prints its own content.
    auto box = flattenAnnotations(lease, *doc, i);
    // The plain page box is the fallback, so a page fails only when both readings fail.
    if (!box) box = pageBox(lease, *doc, i);
    if (!box) return wrap(fmt::format("读取第 {} 页失败", i + 1), box.error());
    auto page = out.addPage(box->shownWidth(), box->shownHeight());
    if (!page) return wrap(fmt::format("写入第 {} 页失败", i + 1), page.error());
    if (auto placed = page->placePage(*doc, i, fitInto(*box, {0, 0, page->width(), page->height()})); !placed) {
      return wrap(fmt::format("写入第 {} 页失败", i + 1), placed.error());
    }
    if (auto done = page->finish(); !done) return wrap(fmt::format("写入第 {} 页失败", i + 1), done.error());
  }
  return {};
}

// A JPEG goes in as its own bytes, turned by its orientation.
Result<> addJpeg(PdfWriter& out, std::span<const unsigned char> bytes) {
  // tjDestroy frees the decompressor on every return path.
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), &tjDestroy);
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (!tj || tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp,
                                 &colorspace) != 0) {
    return fail("JPEG 图片无法读取");
  }
  // Negative header sizes become 0 before the size check rejects them.
  if (auto size = checkImageSize(static_cast<uint64_t>(std::max(w, 0)), static_cast<uint64_t>(std::max(h, 0))); !size) {
    return std::unexpected(size.error());
  }
  const int orientation = jpegOrientation(bytes);
  // Orientations 5 to 8 turn the picture a quarter, so the page swaps sides: a stored 4000 × 3000
  // picture with orientation 6 gets a 1440 × 1920 point page.
  const bool swapped = orientation >= 5;
  const double pw = (swapped ? h : w) * kPointsPerPixel, ph = (swapped ? w : h) * kPointsPerPixel;
  auto page = out.addPage(pw, ph);
  if (!page) return std::unexpected(page.error());
  if (auto drawn = page->jpeg(bytes, orientationMatrix(orientation, pw, ph)); !drawn) return drawn;
  return page->finish();
}

// Other pictures are decoded (they carry no orientation) and go in as pixels, on white
// where they are transparent.
Result<> addPicture(PdfWriter& out, std::span<const unsigned char> bytes) {
  auto image = decodeImage(bytes);
  if (!image) return wrap("解码图片失败", image.error());
  const Image& img = **image;
  const int w = img.width(), h = img.height();
  // Four bytes a pixel, in B, G, R, X order, with X always 255; the size is computed in size_t.
  std::vector<unsigned char> bgrx(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = img.row(y);
    unsigned char* dst = bgrx.data() + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, dst += 4) {
      switch (img.format()) {
        case PixelFormat::Gray8: dst[0] = dst[1] = dst[2] = src[x]; break;
        case PixelFormat::Rgb8:
          dst[0] = src[3 * x + 2], dst[1] = src[3 * x + 1], dst[2] = src[3 * x];
          break;
        case PixelFormat::Rgba8: {
          // Premultiplied: the colour over white adds what the alpha leaves uncovered.
          const uint8_t* p = src + 4 * x;
          // Example: alpha 64 with premultiplied red 64 gives white 191, so B, G, R become 191,
          // 191, 255; a fully transparent pixel becomes white.
          const int white = 255 - p[3];
          dst[0] = static_cast<unsigned char>(std::min(255, p[2] + white));
          dst[1] = static_cast<unsigned char>(std::min(255, p[1] + white));
          dst[2] = static_cast<unsigned char>(std::min(255, p[0] + white));
          break;
        }
      }
      dst[3] = 255;
    }
  }
  auto page = out.addPage(w * kPointsPerPixel, h * kPointsPerPixel);
  if (!page) return std::unexpected(page.error());
  if (auto drawn = page->pixels(bgrx.data(), w, h, w * 4, PdfMatrix::scale(page->width(), page->height())); !drawn) {
    return drawn;
  }
  return page->finish();
}

// Reads n bytes from at as one number, big-endian unless little: 0x12 0x34 read little gives
// 0x3412. The caller keeps at + n within b.
uint32_t readU(std::span<const unsigned char> b, size_t at, int n, bool little) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t byte = b[at + (little ? n - 1 - i : i)];
    v = (v << 8) | byte;
  }
  return v;
}

}  // namespace

int jpegOrientation(std::span<const unsigned char> b) {
  // Markers from SOI until the Exif APP1 segment or the start of the picture data.
  size_t at = 2;
  // The walk ends with 1 at the start of scan (0xDA), at a length below 2 or past the end, or at a
  // byte that is not 0xFF.
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    const unsigned char marker = b[at + 1];
    const size_t len = readU(b, at + 2, 2, false);
    if (marker == 0xDA || len < 2 || at + 2 + len > b.size()) return 1;
    const size_t seg = at + 4, end = at + 2 + len;
    // The 14 bytes are the six of the Exif mark and the eight of the TIFF header.
    if (marker == 0xE1 && end - seg >= 14 && std::memcmp(&b[seg], "Exif\0\0", 6) == 0) {
      const size_t tiff = seg + 6;
      const bool little = b[tiff] == 'I';
      if (!little && b[tiff] != 'M') return 1;
      // The first IFD offset counts from the TIFF header.
      const size_t ifd = tiff + readU(b, tiff + 4, 4, little);
      if (ifd + 2 > end) return 1;
      const size_t count = readU(b, ifd, 2, little);
      for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        // Entries are 12 bytes each; tag 0x0112 keeps its value in the first two bytes of the
        // value field, and values outside 1 to 8 count as 1.
        if (entry + 12 > end) return 1;
        if (readU(b, entry, 2, little) == 0x0112) {
          const uint32_t v = readU(b, entry + 8, 2, little);
          return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
      }
      return 1;
    }
    at = end;
  }
  return 1;
}

// Each case is {a, b, c, d, e, f}, mapping (u, v) to (a·u + c·v + e, b·u + d·v + f). For case 6,
// (1, 0) lands at (0, 0) and (0, 1) at (w, h).
PdfMatrix orientationMatrix(int orientation, double w, double h) {
  // The unit square of the picture as stored onto the page, for each way the camera held it.
  switch (orientation) {
    case 2: return {-w, 0, 0, h, w, 0};
    case 3: return {-w, 0, 0, -h, w, h};
    case 4: return {w, 0, 0, -h, 0, h};
    case 5: return {0, -h, -w, 0, w, h};
    case 6: return {0, -h, w, 0, 0, h};
    case 7: return {0, h, w, 0, 0, 0};
    case 8: return {0, h, -w, 0, w, 0};
    default: return {w, 0, 0, h, 0, 0};
  }
}

Result<std::string> printPagesOf(const std::filesystem::path& path, std::vector<std::string>* skipped) {
  auto bytes = platform::readAllBytes(path);
  if (!bytes) return wrap("读取文件失败", bytes.error());
  if (bytes->empty()) return fail("文件为空");
  // This check comes before any byte sniffing, and skipped is left untouched for every other kind
  // of file.
  if (toLowerAscii(path.extension().string()) == ".ofd") {
    // The OFD's pages as the program draws them; what the drawing leaves out is not printed.
    auto drawing = renderOFDPdf(path);
    if (!drawing) return std::unexpected(drawing.error());
    if (skipped != nullptr) *skipped = std::move(drawing->skipped);
    return std::move(drawing->bytes);
  }
  auto pool = getPdfiumPool();
  if (!pool) return std::unexpected(pool.error());
  // The lease is held until return, so the document and the writer work in the same engine.
  auto lease = (*pool)->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto writer = PdfWriter::create(*lease);
  if (!writer) return std::unexpected(writer.error());

  Result<> added;
  if (looksLikePdf(*bytes)) {
    added = addPdfPages(*lease, *writer, std::move(*bytes));
  } else if (startsWith(*bytes, "\xFF\xD8\xFF")) {
    added = addJpeg(*writer, *bytes);
  } else {
    added = addPicture(*writer, *bytes);
  }
  if (!added) return std::unexpected(added.error());
  return writer->save();
}

}  // namespace ivbk::parser
