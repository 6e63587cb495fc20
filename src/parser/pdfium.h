#pragma once
// Text of a PDF's first page, read with PDFium, as positioned pieces and lines.
//
// Coordinates are PDF page points with the origin at the bottom left: a larger y is higher
// on the page, so top to bottom means y descending.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "parser/pdfium_api.h"

namespace ivbk::parser {

// One character of the page: code point, box, and the baseline y of its origin.
struct pdfChar {
  int32_t r = 0;
  double left = 0, right = 0, top = 0, bottom = 0;
  double oy = 0;
};

// A text piece: characters on one baseline without a wide gap between them.
struct textItem {
  std::string str;
  double x = 0;  // left of the first character
  double y = 0;  // baseline of the first character

  bool operator==(const textItem&) const = default;
};

// A visual line of pieces, left to right; y is that of the piece that opened it.
struct textLine {
  double y = 0;
  std::vector<textItem> items;
};

struct PdfPageText {
  std::vector<textItem> items;  // reading order: lines top to bottom, pieces left to right
  double pageWidth = 0;         // width of page 1 in points
};

// Characters whose baselines differ by at most this much share a run; pieces likewise a line.
inline constexpr double kBaselineTolerance = 3.5;
inline constexpr std::chrono::seconds kPdfiumWait{60};

// Unicode script Han: ideographs and their extensions, compatibility ideographs, CJK and
// Kangxi radicals, 々, 〇 and the Hangzhou numerals.
bool isHan(char32_t c);

// Reads page 1 (only page 1) of the PDF at path.
Result<PdfPageText> extractPDFItems(const std::filesystem::path& path);

// Groups characters into pieces: runs by baseline, left to right, split at spaces (except
// between Han characters) and at gaps wider than a character's height.
std::vector<textItem> groupCharsToItems(std::vector<pdfChar> chars);

// Groups pieces into lines by y against the line's first piece, top to bottom.
std::vector<textLine> groupLines(const std::vector<textItem>& items, double tolerance);

// PDFium is not safe to use from two threads at once, so the process has a single engine
// instance, lent out under a timed lock. It is loaded and initialised on first use.
class PdfiumPool {
 public:
  // Exclusive use of the engine until destroyed. Handles opened with it must be closed
  // before the lease ends.
  class Lease {
   public:
    const pdfium::Api& api() const { return *api_; }

   private:
    friend class PdfiumPool;
    Lease(const pdfium::Api* api, std::unique_lock<std::timed_mutex> lock)
        : api_(api), lock_(std::move(lock)) {}
    const pdfium::Api* api_;
    std::unique_lock<std::timed_mutex> lock_;
  };

  // Loads the library at libraryPath and initialises it.
  static Result<std::unique_ptr<PdfiumPool>> create(const std::filesystem::path& libraryPath);

  // Waits at most `wait` for the engine; "等待 PDF 引擎超时" when it stays busy.
  Result<Lease> acquire(std::chrono::milliseconds wait = kPdfiumWait);

  PdfiumPool(const PdfiumPool&) = delete;
  PdfiumPool& operator=(const PdfiumPool&) = delete;

 private:
  PdfiumPool() = default;
  pdfium::Api api_{};
  std::timed_mutex mutex_;
};

// The process-wide engine, created by the first call. A failed creation is kept and returned
// to every later caller without another attempt.
Result<PdfiumPool*> getPdfiumPool();

// Owns one PDFium handle and closes it with the matching function of the API.
template <class H, auto Close>
class PdfHandle {
 public:
  PdfHandle() = default;
  PdfHandle(const pdfium::Api& api, H h) : api_(&api), h_(h) {}
  PdfHandle(PdfHandle&& o) noexcept : api_(o.api_), h_(std::exchange(o.h_, nullptr)) {}
  PdfHandle& operator=(PdfHandle&& o) noexcept {
    if (this != &o) {
      reset();
      api_ = o.api_;
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~PdfHandle() { reset(); }
  void reset() {
    if (h_ != nullptr) (api_->*Close)(h_);
    h_ = nullptr;
  }
  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  const pdfium::Api* api_ = nullptr;
  H h_ = nullptr;
};

using PdfPage = PdfHandle<pdfium::FPDF_PAGE, &pdfium::Api::FPDF_ClosePage>;
using PdfTextPage = PdfHandle<pdfium::FPDF_TEXTPAGE, &pdfium::Api::FPDFText_ClosePage>;
using PdfBitmap = PdfHandle<pdfium::FPDF_BITMAP, &pdfium::Api::FPDFBitmap_Destroy>;

// An open document together with the bytes PDFium reads from while it is open.
struct PdfDocument {
  std::vector<unsigned char> bytes;
  PdfHandle<pdfium::FPDF_DOCUMENT, &pdfium::Api::FPDF_CloseDocument> handle;
  pdfium::FPDF_DOCUMENT get() const { return handle.get(); }
};

// Opens a PDF from memory, without password. The error is the engine's reason alone
// ("需要密码", "文件不是 PDF 或已损坏"); callers say what they were doing.
Result<PdfDocument> openPdfDocument(const PdfiumPool::Lease& lease, std::vector<unsigned char> bytes);

// Page 1 of a document opened with the lease's engine, as extractPDFItems reads it.
Result<PdfPageText> extractPageOneText(const PdfiumPool::Lease& lease, const PdfDocument& doc);
// The same from page 1 loaded already: a page's contents are read anew at every loading.
Result<PdfPageText> extractPageOneText(const pdfium::Api& api, const PdfDocument& doc, pdfium::FPDF_PAGE page);

}  // namespace ivbk::parser
