#include "parser/pdfimages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/text.h"
#include "parser/pdfium.h"
#include "parser/qrdecode.h"
#include "platform/files.h"

namespace ivbk::parser {

namespace {

using namespace pdfium;

// Forms inside forms deeper than this are not looked into.
constexpr int kMaxFormDepth = 8;

// Copies a bitmap PDFium decoded (BGR byte order, straight alpha) into an image.
std::optional<ImagePtr> fromBitmap(const Api& api, FPDF_BITMAP bitmap) {
  const int format = api.FPDFBitmap_GetFormat(bitmap);
  const int w = api.FPDFBitmap_GetWidth(bitmap);
  const int h = api.FPDFBitmap_GetHeight(bitmap);
  const int stride = api.FPDFBitmap_GetStride(bitmap);
  const auto* buffer = static_cast<const uint8_t*>(api.FPDFBitmap_GetBuffer(bitmap));
  if (buffer == nullptr || w <= 0 || h <= 0 || !checkImageSize(w, h)) return std::nullopt;
  const int step = format == FPDFBitmap_Gray ? 1 : format == FPDFBitmap_BGR ? 3 : 4;
  if (format < FPDFBitmap_Gray || format > FPDFBitmap_BGRA || stride < w * step) return std::nullopt;

  const PixelFormat target = format == FPDFBitmap_Gray   ? PixelFormat::Gray8
                             : format == FPDFBitmap_BGRA ? PixelFormat::Rgba8
                                                         : PixelFormat::Rgb8;
  auto image = std::make_shared<Image>(target, Rect{0, 0, w, h});
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = buffer + static_cast<size_t>(y) * stride;
    uint8_t* d = image->row(y);
    switch (format) {
      case FPDFBitmap_Gray: std::memcpy(d, s, static_cast<size_t>(w)); break;
      case FPDFBitmap_BGR:
        for (int x = 0; x < w; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
        break;
      case FPDFBitmap_BGRx:
        for (int x = 0; x < w; ++x, s += 4, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
        break;
      default:  // BGRA, straight alpha
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
          const unsigned a = s[3];
          d[0] = static_cast<uint8_t>((s[2] * a + 127) / 255);
          d[1] = static_cast<uint8_t>((s[1] * a + 127) / 255);
          d[2] = static_cast<uint8_t>((s[0] * a + 127) / 255);
          d[3] = s[3];
        }
        break;
    }
  }
  return image;
}

// A QR code has at least 21 modules a side; a picture below the size limit that holds one
// stores it at one or two pixels a module.
constexpr int kSmallestQrSide = 21;
// A small one-bit picture is enlarged this many times, nearest neighbour, so that the reader
// sees about four pixels a module.
constexpr int kBilevelEnlargement = 4;

// Whether every pixel is black or white (a one-bit picture, as tax offices store the QR code
// of their 代开 invoices).
bool isBilevel(const Image& image) {
  const int step = Image::bytesPerPixel(image.format());
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* p = image.row(y);
    for (int x = 0; x < image.width(); ++x, p += step) {
      const uint8_t g = step == 1 ? p[0] : greyOf(p[0], p[1], p[2]);
      if (g != 0 && g != 255) return false;  // a compressed picture's grey edges: no one-bit picture
    }
  }
  return true;
}

struct Collector {
  const Api& api;
  std::vector<ImagePtr> images;
  uint64_t pixels = 0;

  bool full() const { return pixels >= kMaxPdfImagePixels; }

  void visit(FPDF_PAGEOBJECT object, int depth) {
    if (full()) return;
    const int type = api.FPDFPageObj_GetType(object);
    if (type == FPDF_PAGEOBJ_FORM && depth < kMaxFormDepth) {
      const int count = api.FPDFFormObj_CountObjects(object);
      for (int i = 0; i < count && !full(); ++i) {
        if (FPDF_PAGEOBJECT child = api.FPDFFormObj_GetObject(object, static_cast<unsigned long>(i))) {
          visit(child, depth + 1);
        }
      }
      return;
    }
    if (type != FPDF_PAGEOBJ_IMAGE) return;
    unsigned int w = 0, h = 0;
    if (!api.FPDFImageObj_GetImagePixelSize(object, &w, &h)) return;
    if (!checkImageSize(w, h)) return;
    const bool small = w < kMinPdfImageSide || h < kMinPdfImageSide;
    // Small pictures are seals and marks, except a roughly square one that can hold a code.
    if (small && (std::min(w, h) < kSmallestQrSide || 4 * std::max(w, h) > 5 * std::min(w, h))) return;
    const PdfBitmap bitmap(api, api.FPDFImageObj_GetBitmap(object));
    if (!bitmap) return;
    if (auto image = fromBitmap(api, bitmap.get())) {
      if (small) {
        if (!isBilevel(**image)) return;
        *image = resampleNearest(**image, static_cast<int>(w) * kBilevelEnlargement,
                                 static_cast<int>(h) * kBilevelEnlargement);
      }
      pixels += static_cast<uint64_t>((*image)->width()) * static_cast<uint64_t>((*image)->height());
      images.push_back(std::move(*image));
    }
  }
};

// The images the pages draw, and page 1's text when asked for, under one lease of the
// engine. No images (nullopt) when the engine cannot be had or rejects the file.
struct PageScan {
  std::optional<std::vector<ImagePtr>> images;
  Result<PdfPageText> text = fail("未读取");
  std::string unreadable;  // the engine's reason when it could not be had or opened nothing
  ImagePtr corner;
  std::vector<std::string> xmlAttachments;
};

// Whether an attachment's UTF-16LE name ends in ".xml", in any case.
bool isXmlName(const std::vector<FPDF_WCHAR>& name) {
  size_t n = name.size();
  while (n > 0 && name[n - 1] == 0) --n;  // the terminator
  if (n < 4) return false;
  std::string ext;
  for (size_t i = n - 4; i < n; ++i) ext += name[i] < 128 ? static_cast<char>(name[i]) : '?';
  return toLowerAscii(ext) == ".xml";
}

std::vector<std::string> readXmlAttachments(const Api& api, FPDF_DOCUMENT doc) {
  std::vector<std::string> out;
  const int count = api.FPDFDoc_GetAttachmentCount(doc);
  for (int i = 0; i < count; ++i) {
    FPDF_ATTACHMENT a = api.FPDFDoc_GetAttachment(doc, i);
    if (a == nullptr) continue;
    const unsigned long nameBytes = api.FPDFAttachment_GetName(a, nullptr, 0);
    if (nameBytes < 2 || nameBytes > 4096) continue;
    std::vector<FPDF_WCHAR> name(nameBytes / 2);
    api.FPDFAttachment_GetName(a, name.data(), nameBytes);
    if (!isXmlName(name)) continue;
    unsigned long size = 0;
    if (!api.FPDFAttachment_GetFile(a, nullptr, 0, &size) || size == 0 || size > kMaxPdfAttachmentBytes) continue;
    std::string bytes(size, '\0');
    unsigned long got = 0;
    if (!api.FPDFAttachment_GetFile(a, bytes.data(), size, &got) || got != size) continue;
    out.push_back(std::move(bytes));
  }
  return out;
}

Result<ImagePtr> drawCorner(const Api& api, FPDF_PAGE page);

PageScan scanPages(const std::vector<unsigned char>& bytes, bool withText, const WantCorner& wantCorner = {}) {
  PageScan scan;
  auto pool = getPdfiumPool();
  if (!pool) {
    scan.text = std::unexpected(pool.error());
    scan.unreadable = pool.error().message;
    return scan;
  }
  auto lease = (*pool)->acquire();
  if (!lease) {
    scan.text = std::unexpected(lease.error());
    scan.unreadable = lease.error().message;
    return scan;
  }
  const Api& api = lease->api();
  // The engine reads from its own copy; ours stays for the byte sweep.
  auto doc = openPdfDocument(*lease, bytes);
  if (!doc) {
    scan.text = wrap("打开 PDF 失败", doc.error());
    scan.unreadable = doc.error().message;
    return scan;
  }
  Collector collector{api, {}, 0};
  PdfPage first;  // page 1 stays loaded for its text and in case its corner is to be drawn
  const int pages = api.FPDF_GetPageCount(doc->get());
  for (int p = 0; p < pages && !collector.full(); ++p) {
    PdfPage page(api, api.FPDF_LoadPage(doc->get(), p));
    if (!page) continue;
    const int count = api.FPDFPage_CountObjects(page.get());
    for (int i = 0; i < count && !collector.full(); ++i) {
      if (FPDF_PAGEOBJECT object = api.FPDFPage_GetObject(page.get(), i)) collector.visit(object, 0);
    }
    if (p == 0 && (withText || wantCorner)) first = std::move(page);
  }
  scan.images = std::move(collector.images);
  if (withText) {
    scan.text = first ? extractPageOneText(api, *doc, first.get()) : extractPageOneText(*lease, *doc);
    scan.xmlAttachments = readXmlAttachments(api, doc->get());
  }
  // Only a page without any image: drawing a page made of a scanned picture costs more than
  // all the rest, and such a page's code is in its picture.
  if (first && scan.images->empty() && scan.text && wantCorner(*scan.text)) {
    if (auto corner = drawCorner(api, first.get())) scan.corner = std::move(*corner);
  }
  return scan;
}

const uint8_t* find(const uint8_t* from, const uint8_t* end, std::span<const uint8_t> needle) {
  if (from >= end) return nullptr;
  const std::string_view hay(reinterpret_cast<const char*>(from), static_cast<size_t>(end - from));
  const size_t at = hay.find(std::string_view(reinterpret_cast<const char*>(needle.data()), needle.size()));
  return at == std::string_view::npos ? nullptr : from + at;
}

// Cuts segments from a start marker up to and including the next end marker and keeps the
// ones that decode.
void sweep(std::span<const uint8_t> bytes, std::span<const uint8_t> start, size_t endSearchOffset,
           std::span<const uint8_t> stop, std::vector<ImagePtr>& out, uint64_t& pixels) {
  const uint8_t* end = bytes.data() + bytes.size();
  const uint8_t* pos = bytes.data();
  while (pixels < kMaxPdfImagePixels) {
    const uint8_t* s = find(pos, end, start);
    if (s == nullptr || static_cast<size_t>(end - s) < endSearchOffset) return;
    const uint8_t* e = find(s + endSearchOffset, end, stop);
    if (e == nullptr) return;
    pos = e + stop.size();
    auto image = decodeImage(std::span<const uint8_t>(s, pos));
    if (!image) continue;
    pixels += static_cast<uint64_t>((*image)->width()) * static_cast<uint64_t>((*image)->height());
    out.push_back(std::move(*image));
  }
}

}  // namespace

std::vector<ImagePtr> scanRawImageBytes(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kJpegStart[] = {0xFF, 0xD8, 0xFF};
  static constexpr uint8_t kJpegEnd[] = {0xFF, 0xD9};
  static constexpr uint8_t kPngStart[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr uint8_t kPngEnd[] = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  std::vector<ImagePtr> images;
  uint64_t pixels = 0;
  sweep(bytes, kJpegStart, 2, kJpegEnd, images, pixels);
  sweep(bytes, kPngStart, 8, kPngEnd, images, pixels);
  return images;
}

std::vector<ImagePtr> scanRawPDFImages(const std::filesystem::path& path) {
  auto bytes = platform::readAllBytes(path);
  if (!bytes) return {};
  return scanRawImageBytes(*bytes);
}

PdfContents readPDFContents(const std::filesystem::path& path, const WantCorner& wantCorner) {
  auto bytes = platform::readAllBytes(path);
  if (!bytes) return {{}, wrap("读取文件失败", bytes.error()), bytes.error().message, {}};
  PageScan scan = scanPages(*bytes, true, wantCorner);
  if (scan.images && !scan.images->empty()) {
    return {std::move(*scan.images), std::move(scan.text), {}, std::move(scan.corner), std::move(scan.xmlAttachments)};
  }
  return {scanRawImageBytes(*bytes), std::move(scan.text), std::move(scan.unreadable), std::move(scan.corner),
          std::move(scan.xmlAttachments)};
}

std::vector<ImagePtr> scanPDFImages(const std::filesystem::path& path) {
  auto bytes = platform::readAllBytes(path);
  if (!bytes) return {};
  PageScan scan = scanPages(*bytes, false);
  if (scan.images && !scan.images->empty()) return std::move(*scan.images);
  return scanRawImageBytes(*bytes);
}

void putSquareImagesFirst(std::vector<ImagePtr>& images) {
  std::stable_partition(images.begin(), images.end(), [](const ImagePtr& image) {
    const int w = image->width(), h = image->height();
    return 4 * std::max(w, h) <= 5 * std::min(w, h);
  });
}

namespace {

Result<ImagePtr> drawCorner(const Api& api, FPDF_PAGE pageHandle) {
  // Sizes as shown, the page's rotation applied.
  const double widthPt = api.FPDF_GetPageWidthF(pageHandle);
  const double heightPt = api.FPDF_GetPageHeightF(pageHandle);
  if (!(widthPt > 0 && heightPt > 0)) return fail("页面尺寸无效");
  double scale = kVectorQrPixelsPerMm * 25.4 / 72.0;  // pixels per point
  const double quarterPt = widthPt / 2 * heightPt / 2;
  if (quarterPt * scale * scale > static_cast<double>(kVectorQrMaxPixels)) {
    scale = std::sqrt(static_cast<double>(kVectorQrMaxPixels) / quarterPt);
  }
  const int fullW = std::max(1, static_cast<int>(std::lround(widthPt * scale)));
  const int fullH = std::max(1, static_cast<int>(std::lround(heightPt * scale)));
  const int w = std::max(1, fullW / 2), h = std::max(1, fullH / 2);
  // The bitmap holds the quarter; the engine clips the rest of the page away.
  const PdfBitmap bitmap(api, api.FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRx, nullptr, 0));
  if (!bitmap) return fail("内存不足");
  api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, w, h, 0xFFFFFFFF);
  // Without anti-aliasing: several times faster on pages of many small shapes, and a code's
  // modules need no smooth edges.
  api.FPDF_RenderPageBitmap(bitmap.get(), pageHandle, 0, 0, fullW, fullH, 0,
                            FPDF_ANNOT | FPDF_RENDER_NO_SMOOTHTEXT | FPDF_RENDER_NO_SMOOTHIMAGE | FPDF_RENDER_NO_SMOOTHPATH);
  const auto* buffer = static_cast<const uint8_t*>(api.FPDFBitmap_GetBuffer(bitmap.get()));
  const int stride = api.FPDFBitmap_GetStride(bitmap.get());
  if (buffer == nullptr || stride < w * 4) return fail("无法绘制页面");
  auto grey = std::make_shared<Image>(PixelFormat::Gray8, Rect{0, 0, w, h});
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = buffer + static_cast<size_t>(y) * stride;
    uint8_t* d = grey->row(y);
    for (int x = 0; x < w; ++x, s += 4) d[x] = greyOf(s[2], s[1], s[0]);  // BGRx
  }
  return ImagePtr(std::move(grey));
}

}  // namespace

Result<ImagePtr> drawPageOneCorner(const std::filesystem::path& path) {
  auto bytes = platform::readAllBytes(path);
  if (!bytes) return wrap("读取文件失败", bytes.error());
  auto pool = getPdfiumPool();
  if (!pool) return std::unexpected(pool.error());
  auto lease = (*pool)->acquire();
  if (!lease) return std::unexpected(lease.error());
  const Api& api = lease->api();
  auto doc = openPdfDocument(*lease, std::move(*bytes));
  if (!doc) return wrap("打开 PDF 失败", doc.error());
  const PdfPage page(api, api.FPDF_LoadPage(doc->get(), 0));
  if (!page) return fail("无法读取第 1 页");
  return drawCorner(api, page.get());
}

}  // namespace ivbk::parser
