/*
 * Loads the PDF engine as a shared library once per process, looks up every function the program
 * uses into one Api table, and lends that table to one caller at a time through a lease built on a
 * timed mutex. Documents are opened from bytes that the PdfDocument itself keeps alive. Page 1's
 * characters are read with their boxes and baselines and turned to the page's displayed
 * orientation. They are then grouped into text items (runs on one baseline, split at wide gaps),
 * and groupLines later groups those items into lines. Every engine call here assumes the caller
 * holds a lease obtained from getPdfiumPool()->acquire().
 */
#include "parser/pdfium.h"


#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "common/text.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/library.h"

namespace ivbk::parser {

namespace {

using namespace pdfium;

// Inclusive code point ranges, sorted by start and not overlapping; isHan's binary search relies
// on that order, so a new range must be inserted in place.
constexpr char32_t kHanRanges[][2] = {
    {0x2E80, 0x2E99},   {0x2E9B, 0x2EF3},   {0x2F00, 0x2FD5},   {0x3005, 0x3005},
    {0x3007, 0x3007},   {0x3021, 0x3029},   {0x3038, 0x303B},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xF900, 0xFA6D},   {0xFA70, 0xFAD9},   {0x16FE2, 0x16FE3},
    {0x16FF0, 0x16FF1}, {0x20000, 0x2A6DF}, {0x2A700, 0x2B739}, {0x2B740, 0x2B81D},
    {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2F800, 0x2FA1D}, {0x30000, 0x3134A},
    {0x31350, 0x323AF},
};

// What FPDF_GetLastError says about a document that would not open.
std::string documentError(FPDF_DWORD code) {
  // Only the listed engine codes get their own message; any other value, success included, reads
  // as an unknown error.
  switch (code) {
    case FPDF_ERR_FILE: return "文件无法打开";
    case FPDF_ERR_FORMAT: return "文件不是 PDF 或已损坏";
    case FPDF_ERR_PASSWORD: return "需要密码";
    case FPDF_ERR_SECURITY: return "不支持的加密方式";
    case FPDF_ERR_PAGE: return "页面不存在";
    default: return "未知错误";
  }
}

// Every symbol is still looked up after a failure, but only the first missing name is recorded, so
// the error names exactly one function.
template <class F>
bool resolve(const platform::SharedLibrary& lib, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(lib.symbol(name));
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

// A code point that cannot be written as UTF-8 reads as U+FFFD.
char32_t validCodePoint(int32_t r) {
  // Negative values, values past U+10FFFF and UTF-16 surrogate halves (for example 0xD800) all
  // become U+FFFD, so appendUtf8 never sees a value it cannot encode.
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  return static_cast<char32_t>(r);
}

// Negative values are rejected before the conversion to char32_t, which would otherwise wrap them
// to huge code points.
bool isHanChar(int32_t r) { return r >= 0 && isHan(static_cast<char32_t>(r)); }

// PDFium reports characters in the page's own coordinates. A page with a /Rotate entry is
// shown turned, so its characters are turned the same way (clockwise quarter turns within
// the page box) to read them as a person sees them; otherwise a landscape page stored as a
// rotated portrait one reads as vertical columns of single characters.
void rotateToDisplay(pdfChar& c, double ox, int quarterTurns, const FS_RECTF& box) {
  // The original is copied because the fields are overwritten in place while the formulas still
  // read the old values. Example for one quarter turn with box.right 595: a character spanning
  // left 100 to right 110 gets top 495 and bottom 485. The x origin comes in separately (ox)
  // because pdfChar stores only the y origin.
  const pdfChar o = c;
  switch (quarterTurns) {
    case 1:
      c.left = o.bottom - box.bottom;
      c.right = o.top - box.bottom;
      c.top = box.right - o.left;
      c.bottom = box.right - o.right;
      c.oy = box.right - ox;
      break;
    case 2:
      c.left = box.right - o.right;
      c.right = box.right - o.left;
      c.top = box.top - o.bottom;
      c.bottom = box.top - o.top;
      c.oy = box.top - o.oy;
      break;
    case 3:
      c.left = box.top - o.top;
      c.right = box.top - o.bottom;
      c.top = o.right - box.left;
      c.bottom = o.left - box.left;
      c.oy = ox - box.left;
      break;
    default:
      break;
  }
}

// Spaces inside a piece are dropped, so letter-spaced text such as 名 称 becomes one word. A piece
// that is empty after trimming adds nothing. The item's position is that of the piece's first
// character, even when that character is a space.
void appendPiece(std::vector<textItem>& out, const pdfChar* begin, const pdfChar* end) {
  std::string text;
  for (const pdfChar* c = begin; c != end; ++c) {
    if (c->r != ' ') appendUtf8(text, validCodePoint(c->r));
  }
  text = trim(text);
  if (!text.empty()) out.push_back(textItem{std::move(text), begin->left, begin->oy});
}

}  // namespace

// Code points below the first range are rejected without a search.
bool isHan(char32_t c) {
  if (c < 0x2E80) return false;
  // upper_bound finds the first range that starts after c, so only the range before it can contain
  // c. Example: 0x3006 lands after {0x3005, 0x3005}, and since 0x3006 > 0x3005 it is not Han.
  const auto* it = std::upper_bound(std::begin(kHanRanges), std::end(kHanRanges), c,
                                    [](char32_t v, const auto& range) { return v < range[0]; });
  return it != std::begin(kHanRanges) && c <= (*(it - 1))[1];
}

// Fails with the name of the first missing function if any symbol is absent; the engine is
// initialised only after all of them resolved.
Result<std::unique_ptr<PdfiumPool>> PdfiumPool::create(const std::filesystem::path& libraryPath) {
  auto loaded = platform::SharedLibrary::open(libraryPath);
  if (!loaded) return wrap("加载 PDF 引擎失败", loaded.error());
  const platform::SharedLibrary& lib = *loaded;
  std::unique_ptr<PdfiumPool> pool(new PdfiumPool());
  Api& a = pool->api_;
  std::string missing;
#define IVBK_RESOLVE(name) resolve(lib, #name, a.name, missing)
  IVBK_RESOLVE(FPDF_InitLibraryWithConfig);
  IVBK_RESOLVE(FPDF_GetLastError);
  IVBK_RESOLVE(FPDF_LoadMemDocument);
  IVBK_RESOLVE(FPDF_CloseDocument);
  IVBK_RESOLVE(FPDF_GetPageCount);
  IVBK_RESOLVE(FPDF_GetPageSizeByIndexF);
  IVBK_RESOLVE(FPDF_LoadPage);
  IVBK_RESOLVE(FPDF_ClosePage);
  IVBK_RESOLVE(FPDFPage_GetRotation);
  IVBK_RESOLVE(FPDF_GetPageBoundingBox);
  IVBK_RESOLVE(FPDFText_LoadPage);
  IVBK_RESOLVE(FPDFText_ClosePage);
  IVBK_RESOLVE(FPDFText_CountChars);
  IVBK_RESOLVE(FPDFText_GetUnicode);
  IVBK_RESOLVE(FPDFText_GetCharBox);
  IVBK_RESOLVE(FPDFText_GetCharOrigin);
  IVBK_RESOLVE(FPDFPage_CountObjects);
  IVBK_RESOLVE(FPDFPage_GetObject);
  IVBK_RESOLVE(FPDFPageObj_GetType);
  IVBK_RESOLVE(FPDFImageObj_GetImagePixelSize);
  IVBK_RESOLVE(FPDFImageObj_GetBitmap);
  IVBK_RESOLVE(FPDFImageObj_GetImageDataRaw);
  IVBK_RESOLVE(FPDFImageObj_GetImageDataDecoded);
  IVBK_RESOLVE(FPDFImageObj_GetImageFilterCount);
  IVBK_RESOLVE(FPDFImageObj_GetImageFilter);
  IVBK_RESOLVE(FPDFFormObj_CountObjects);
  IVBK_RESOLVE(FPDFFormObj_GetObject);
  IVBK_RESOLVE(FPDFBitmap_GetFormat);
  IVBK_RESOLVE(FPDFBitmap_GetWidth);
  IVBK_RESOLVE(FPDFBitmap_GetHeight);
  IVBK_RESOLVE(FPDFBitmap_GetStride);
  IVBK_RESOLVE(FPDFBitmap_GetBuffer);
  IVBK_RESOLVE(FPDFBitmap_Destroy);
  IVBK_RESOLVE(FPDFDoc_GetAttachmentCount);
  IVBK_RESOLVE(FPDFDoc_GetAttachment);
  IVBK_RESOLVE(FPDFAttachment_GetName);
  IVBK_RESOLVE(FPDFAttachment_GetFile);
  IVBK_RESOLVE(FPDF_GetPageWidthF);
  IVBK_RESOLVE(FPDF_GetPageHeightF);
  IVBK_RESOLVE(FPDFBitmap_CreateEx);
  IVBK_RESOLVE(FPDFBitmap_FillRect);
  IVBK_RESOLVE(FPDF_RenderPageBitmap);
  IVBK_RESOLVE(FPDF_CreateNewDocument);
  IVBK_RESOLVE(FPDFPage_New);
  IVBK_RESOLVE(FPDFPage_InsertObject);
  IVBK_RESOLVE(FPDFPage_GenerateContent);
  IVBK_RESOLVE(FPDFPage_Flatten);
  IVBK_RESOLVE(FPDFPageObj_Destroy);
  IVBK_RESOLVE(FPDFPageObj_Transform);
  IVBK_RESOLVE(FPDFPageObj_GetBounds);
  IVBK_RESOLVE(FPDFPageObj_SetFillColor);
  IVBK_RESOLVE(FPDFPageObj_SetStrokeColor);
  IVBK_RESOLVE(FPDFPageObj_SetStrokeWidth);
  IVBK_RESOLVE(FPDFPageObj_SetDashArray);
  IVBK_RESOLVE(FPDFPageObj_SetLineCap);
  IVBK_RESOLVE(FPDFPageObj_SetLineJoin);
  IVBK_RESOLVE(FPDFPageObj_CreateNewPath);
  IVBK_RESOLVE(FPDFPath_MoveTo);
  IVBK_RESOLVE(FPDFPath_LineTo);
  IVBK_RESOLVE(FPDFPath_BezierTo);
  IVBK_RESOLVE(FPDFPath_Close);
  IVBK_RESOLVE(FPDFPath_SetDrawMode);
  IVBK_RESOLVE(FPDFText_LoadFont);
  IVBK_RESOLVE(FPDFText_LoadStandardFont);
  IVBK_RESOLVE(FPDFFont_Close);
  IVBK_RESOLVE(FPDFPageObj_CreateTextObj);
  IVBK_RESOLVE(FPDFText_SetText);
  IVBK_RESOLVE(FPDFPageObj_NewImageObj);
  IVBK_RESOLVE(FPDFImageObj_LoadJpegFileInline);
  IVBK_RESOLVE(FPDFImageObj_SetBitmap);
  IVBK_RESOLVE(FPDFImageObj_SetMatrix);
  IVBK_RESOLVE(FPDF_NewXObjectFromPage);
  IVBK_RESOLVE(FPDF_CloseXObject);
  IVBK_RESOLVE(FPDF_NewFormObjectFromXObject);
  IVBK_RESOLVE(FPDF_SaveAsCopy);
  IVBK_RESOLVE(FPDF_ImportPagesByIndex);
#undef IVBK_RESOLVE
  if (!missing.empty()) return fail(fmt::format("加载 PDF 引擎失败: 缺少函数 {}", missing));
  // The library stays loaded for the life of the process.
  loaded->keep();
  // Config version 2 with no font paths and no V8 isolate; the engine needs this call before any
  // document is opened.
  const FPDF_LIBRARY_CONFIG config{2, nullptr, nullptr, 0};
  a.FPDF_InitLibraryWithConfig(&config);
  return pool;
}

// Only one lease exists at a time. The lock moves into the Lease, so the engine stays locked for
// as long as the lease lives, and a caller that cannot get it within the wait gets an error
// instead of blocking.
Result<PdfiumPool::Lease> PdfiumPool::acquire(std::chrono::milliseconds wait) {
  std::unique_lock<std::timed_mutex> lock(mutex_, std::defer_lock);
  if (!lock.try_lock_for(wait)) return fail("等待 PDF 引擎超时");
  return Lease(&api_, std::move(lock));
}

// A failed creation is cached as well: every later call returns the same error without trying to
// load again.
Result<PdfiumPool*> getPdfiumPool() {
  // Created once, by whichever caller comes first; the others wait for it. The pool is never
  // destroyed, so a late caller during process exit cannot find it gone.
  static const Result<PdfiumPool*> pool = []() -> Result<PdfiumPool*> {
    // Installed, the library sits beside the program; in the build tree, where the path
    // baked in points, it does too.
    std::filesystem::path library = IVBK_PDFIUM_PATH;
    if (auto exe = platform::executablePath()) {
      std::error_code ec;
      // An error from exists (ec) counts as not found, so the built-in path is kept.
      if (const auto beside = exe->parent_path() / "libpdfium.so"; std::filesystem::exists(beside, ec)) library = beside;
    }
    auto created = PdfiumPool::create(library);
    if (!created) return std::unexpected(created.error());
    // The pool is released from its owner on purpose and never deleted.
    return created->release();
  }();
  return pool;
}

// The bytes move into the document before loading because FPDF_LoadMemDocument reads from the
// caller's buffer, which must outlive the document handle. The length parameter is an int, hence
// the INT_MAX limit.
Result<PdfDocument> openPdfDocument(const PdfiumPool::Lease& lease, std::vector<unsigned char> bytes) {
  const Api& api = lease.api();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return fail("文件过大");
  PdfDocument doc;
  doc.bytes = std::move(bytes);
  // An empty file still gets a valid pointer so that PDFium reports it like any other non-PDF.
  static const unsigned char kEmpty = 0;
  const void* data = doc.bytes.empty() ? &kEmpty : doc.bytes.data();
  FPDF_DOCUMENT h = api.FPDF_LoadMemDocument(data, static_cast<int>(doc.bytes.size()), nullptr);
  if (h == nullptr) return fail(documentError(api.FPDF_GetLastError()));
  doc.handle = decltype(doc.handle)(api, h);
  return doc;
}

Result<PdfPageText> extractPDFItems(const std::filesystem::path& path) {
  auto pool = getPdfiumPool();
  if (!pool) return std::unexpected(pool.error());
  auto lease = (*pool)->acquire();
  // The lease is taken before the file is read, so the read also happens while the engine is held.
  if (!lease) return std::unexpected(lease.error());

  auto bytes = platform::readAllBytes(path);
  if (!bytes) return wrap("读取文件失败", bytes.error());
  auto doc = openPdfDocument(*lease, std::move(*bytes));
  if (!doc) return wrap("打开 PDF 失败", doc.error());
  return extractPageOneText(*lease, *doc);
}

Result<PdfPageText> extractPageOneText(const PdfiumPool::Lease& lease, const PdfDocument& doc) {
  const Api& api = lease.api();
  // A document without pages says so before any page is loaded.
  if (FS_SIZEF size{}; !api.FPDF_GetPageSizeByIndexF(doc.get(), 0, &size)) return fail("读取第 1 页尺寸失败");
  const PdfPage page(api, api.FPDF_LoadPage(doc.get(), 0));
  if (!page) return fail("加载第 1 页失败");
  return extractPageOneText(api, doc, page.get());
}

// Overload for a page the caller already loaded. The size is read again here because its width is
// part of the result.
Result<PdfPageText> extractPageOneText(const Api& api, const PdfDocument& doc, FPDF_PAGE page) {
  FS_SIZEF size{};
  if (!api.FPDF_GetPageSizeByIndexF(doc.get(), 0, &size)) return fail("读取第 1 页尺寸失败");
  const PdfTextPage text(api, api.FPDFText_LoadPage(page));
  if (!text) return fail("加载第 1 页文本失败");
  const int count = api.FPDFText_CountChars(text.get());
  if (count < 0) return fail("读取第 1 页字符数失败");
  FS_RECTF box{};
  int quarterTurns = api.FPDFPage_GetRotation(page);
  // A rotation outside 0..3, or a page box that cannot be read, leaves the characters in page
  // coordinates, unrotated.
  if (quarterTurns < 0 || quarterTurns > 3 || !api.FPDF_GetPageBoundingBox(page, &box)) quarterTurns = 0;

  std::vector<pdfChar> chars;
  chars.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const unsigned int u = api.FPDFText_GetUnicode(text.get(), i);
    // NUL, line feed and carriage return are skipped; line breaks come from positions instead.
    if (u == 0 || u == 10 || u == 13) continue;
    pdfChar c;
    c.r = static_cast<int32_t>(u);
    if (!api.FPDFText_GetCharBox(text.get(), i, &c.left, &c.right, &c.bottom, &c.top)) continue;
    double ox = 0;
    if (!api.FPDFText_GetCharOrigin(text.get(), i, &ox, &c.oy)) continue;
    // A damaged file can yield coordinates that are not numbers; they cannot be ordered.
    if (!std::isfinite(c.left) || !std::isfinite(c.right) || !std::isfinite(c.top) ||
        !std::isfinite(c.bottom) || !std::isfinite(c.oy)) {
      continue;
    }
    if (quarterTurns != 0) rotateToDisplay(c, ox, quarterTurns, box);
    chars.push_back(c);
  }
  return PdfPageText{groupCharsToItems(std::move(chars)), size.width};
}

std::vector<textItem> groupCharsToItems(std::vector<pdfChar> chars) {
  std::vector<textItem> out;
  if (chars.empty()) return out;
  // Sorting by baseline descending puts the top of the page first, since PDF y grows upward; the
  // stable sort keeps the engine's order within one baseline.
  std::stable_sort(chars.begin(), chars.end(), [](const pdfChar& a, const pdfChar& b) { return a.oy > b.oy; });
  for (size_t runStart = 0; runStart < chars.size();) {
    // A run holds the characters within the tolerance of its first (highest) character.
    size_t runEnd = runStart + 1;
    while (runEnd < chars.size() && chars[runStart].oy - chars[runEnd].oy <= kBaselineTolerance) ++runEnd;
    const auto first = chars.begin() + static_cast<ptrdiff_t>(runStart);
    const auto last = chars.begin() + static_cast<ptrdiff_t>(runEnd);
    std::stable_sort(first, last, [](const pdfChar& a, const pdfChar& b) { return a.left < b.left; });

    const pdfChar* run = &*first;
    const size_t n = runEnd - runStart;
    size_t pieceStart = 0;
    for (size_t i = 1; i < n; ++i) {
      const pdfChar& prev = run[i - 1];
      const pdfChar& cur = run[i];
      bool boundary;
      // A space splits pieces unless it sits between two Han characters. When it does split, it
      // starts the new piece and is then dropped by appendPiece.
      if (cur.r == ' ') {
        // A space between two Han characters is letter spacing (名 称), not a separator.
        boundary = !(isHanChar(prev.r) && i + 1 < n && isHanChar(run[i + 1].r));
      } else {
        // A gap wider than the taller of the two characters starts a new piece. Example:
        // prev.right 100, cur.left 112, heights 10 gives a gap of 12 > 10, so a boundary.
        const double h = std::max(prev.top - prev.bottom, cur.top - cur.bottom);
        boundary = cur.left - prev.right > h;
      }
      if (boundary) {
        appendPiece(out, run + pieceStart, run + i);
        pieceStart = i;
      }
    }
    appendPiece(out, run + pieceStart, run + n);
    runStart = runEnd;
  }
  return out;
}

// Items are sorted top to bottom, then left to right. Each item is compared only with the y of the
// last line's first item. Example with tolerance 2: items at y 100, 99 and 97.5 give two lines,
// because 97.5 is 2.5 away from 100.
std::vector<textLine> groupLines(const std::vector<textItem>& items, double tolerance) {
  std::vector<const textItem*> order;
  order.reserve(items.size());
  for (const auto& it : items) order.push_back(&it);
  std::stable_sort(order.begin(), order.end(), [](const textItem* a, const textItem* b) {
    return a->y != b->y ? a->y > b->y : a->x < b->x;
  });
  std::vector<textLine> lines;
  for (const textItem* it : order) {
    // Only the line opened last is considered, and its y stays that of its first piece.
    if (!lines.empty() && std::abs(lines.back().y - it->y) <= tolerance) {
      lines.back().items.push_back(*it);
    } else {
      lines.push_back(textLine{it->y, {*it}});
    }
  }
  // Items joined to a line can arrive out of x order because their y values differ slightly, so
  // each line is re-sorted by x; the stable sort keeps items with equal x in their earlier order.
  for (auto& line : lines) {
    std::stable_sort(line.items.begin(), line.items.end(),
                     [](const textItem& a, const textItem& b) { return a.x < b.x; });
  }
  return lines;
}

}  // namespace ivbk::parser
