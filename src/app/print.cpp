/*
 * Turns the page's print options into one merged PDF. readPrintOptions validates the JSON.
 * composeInvoicePdf then cuts the fonts, starts up to kAhead background jobs that fetch each
 * file's pages in path order, and draws the summary sheets into one writer. Each file's pages then
 * go through Sheets, which tiles them into slots and appends each full sheet to that writer. A
 * file whose pages cannot be made or opened is recorded as skipped, while a placement error ends
 * the run. The bytes are saved only when at least one file was placed.
 */
#include "app/print.h"

#include <ctime>
#include <deque>
#include <future>
#include <span>

#include <fmt/format.h>

#include "app/print_sheet.h"
#include "common/text.h"
#include "parser/pdfwrite.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace ivbk::app {

namespace fs = std::filesystem;
using parser::PdfRect;

namespace {

// Files whose pages are being made by the workers ahead of the one being placed: enough to
// keep every worker busy, few enough that only a handful of files are held at once.
constexpr size_t kAhead = 4;
// Font size in points of each slot's number label; place() lowers the slot's top by this plus 4
// points to make room for it.
constexpr double kNumberSize = 8;

// Reads a field as text, with the key matched regardless of case. A missing or null field gives an
// empty string, a number gives its form as dumped by dumpJson, and any other kind is an error
// naming the key.
Result<std::string> text(const Json& j, std::string_view key) {
  const Json* v = findKeyNoCase(j, key);
  if (v == nullptr || v->is_null()) return std::string();
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return dumpJson(*v);
  return fail(fmt::format("{} 应为文本", key));
}

// Fills a T from a JSON object through pointers to its string members. Each listed key goes
// through text(), and the first field that fails ends the read with that error. A non-object is
// rejected before any field is read.
template <class T>
Result<T> record(const Json& j, std::initializer_list<std::pair<std::string_view, std::string T::*>> fields) {
  if (!j.is_object()) return fail("应为对象");
  T out;
  for (const auto& [key, member] : fields) {
    auto v = text(j, key);
    if (!v) return std::unexpected(v.error());
    out.*member = std::move(*v);
  }
  return out;
}

// Reads the text fields first, then the optional byType list and pages table. Either one being
// absent or not an array leaves it empty, while a bad entry inside fails with its section name
// wrapped around the cause.
Result<PrintSummary> readSummary(const Json& j) {
  auto s = record<PrintSummary>(j, {{"dateRange", &PrintSummary::dateRange},
                                    {"count", &PrintSummary::count},
                                    {"amount", &PrintSummary::amount},
                                    {"tax", &PrintSummary::tax},
                                    {"total", &PrintSummary::total},
                                    {"totalWords", &PrintSummary::totalWords}});
  if (!s) return s;
  if (const Json* types = findKeyNoCase(j, "byType"); types != nullptr && types->is_array()) {
    for (const auto& t : *types) {
      auto sum = record<SummaryTypeSum>(
          t, {{"type", &SummaryTypeSum::type}, {"count", &SummaryTypeSum::count}, {"total", &SummaryTypeSum::total}});
      if (!sum) return wrap("byType", sum.error());
      s->byType.push_back(std::move(*sum));
    }
  }
  if (const Json* pages = findKeyNoCase(j, "pages"); pages != nullptr && pages->is_array()) {
    for (const auto& page : *pages) {
      // Each page must itself be an array of row objects; its rows become the table of one summary
      // sheet, in the order given.
      if (!page.is_array()) return fail("pages 应为数组的数组");
      auto& rows = s->pages.emplace_back();
      for (const auto& row : page) {
        auto r = record<SummaryRow>(row, {{"no", &SummaryRow::no},
                                          {"date", &SummaryRow::date},
                                          {"number", &SummaryRow::number},
                                          {"seller", &SummaryRow::seller},
                                          {"type", &SummaryRow::type},
                                          {"total", &SummaryRow::total},
                                          {"mark", &SummaryRow::mark}});
        if (!r) return wrap("pages", r.error());
        rows.push_back(std::move(*r));
      }
    }
  }
  return s;
}

// Builds "name: reason" for each skipped file, keeping only the file name and putting a full-width
// semicolon between entries. Gives an empty string when nothing was skipped.
std::string joinedReasons(const std::vector<PrintSkip>& skipped) {
  std::string out;
  for (const auto& s : skipped) {
    if (!out.empty()) out += "；";
    out += fs::path(s.path).filename().string() + ": " + s.reason;
  }
  return out;
}

// The invoice sheets, filled slot by slot. Each sheet is made in a small document of its own
// and appended to out when full, so finishing a sheet costs the same on sheet 100 as on sheet 1.
class Sheets {
 public:
  // Holds references to the lease and the output writer, so both must outlive this object. The
  // slot layout is computed once from the options.
  Sheets(const parser::PdfiumPool::Lease& lease, parser::PdfWriter& out, const PrintOptions& options,
         std::span<const unsigned char> labelFont)
      : lease_(lease), out_(out), layout_(sheetLayout(options.perSheet, options.paper, options.cutLines)),
        labelFont_(labelFont) {}

  // Puts page `index` of doc into the next free slot. A new sheet is started first when none is
  // open or every slot is used. With a label font loaded, the label is written at the slot's
  // top-left, and the slot shrinks downward before the page is fitted into what remains.
  Result<> place(const parser::PdfDocument& doc, int index, const std::string& label) {
    if (!page_ || next_ == layout_.slots.size()) {
      if (auto r = newSheet(); !r) return r;
    }
    PdfRect slot = layout_.slots[next_++];
    if (font_) {
      if (auto r = page_->text(*font_, kNumberSize, slot.left, slot.top - kNumberSize, label, {90, 90, 90}); !r) return r;
      slot.top -= kNumberSize + 4;
    }
    // The workers' pages are upright and start at the origin, so their size is their box
    // (read without parsing the page).
    parser::pdfium::FS_SIZEF size{};
    if (!lease_.api().FPDF_GetPageSizeByIndexF(doc.get(), index, &size)) return fail("页面尺寸无效");
    // fitInto maps the page's box into the slot, and the page is drawn onto the current sheet
    // through that placement.
    return page_->placePage(doc, index, parser::fitInto({{0, 0, size.width, size.height}, 0}, slot));
  }

  // Closes the open sheet. The page builder is finished and released before the sheet writer it
  // belongs to, and the sheet is appended to out_ only if finishing succeeded. The sheet is
  // dropped either way. With no sheet open, nothing happens.
  Result<> finish() {
    if (!page_) return {};
    auto r = page_->finish();
    page_.reset();
    font_.reset();
    if (r) r = out_.append(*sheet_);
    sheet_.reset();
    return r;
  }

 private:
  // Finishes any sheet in progress, then creates a fresh one-page document and resets the slot
  // counter. The label font is loaded again here because the font belongs to each sheet's own
  // writer and is reset with it in finish().
  Result<> newSheet() {
    if (auto r = finish(); !r) return r;
    auto sheet = parser::PdfWriter::create(lease_);
    if (!sheet) return std::unexpected(sheet.error());
    sheet_.emplace(std::move(*sheet));
    if (!labelFont_.empty()) {
      auto font = sheet_->loadTrueTypeFont(labelFont_);
      if (!font) return std::unexpected(font.error());
      font_ = *font;
    }
    auto page = sheet_->addPage(layout_.width, layout_.height);
    if (!page) return std::unexpected(page.error());
    page_.emplace(std::move(*page));
    next_ = 0;
    const parser::PdfStroke dashed{.color = {120, 120, 120}, .width = 0.6, .dash = {4, 3}};
    // The cut lines run the full height or width of the sheet at each layout position, so they
    // cross the gaps between slots.
    for (double x : layout_.cutX) {
      if (auto r = page_->line(x, 0, x, layout_.height, dashed); !r) return r;
    }
    for (double y : layout_.cutY) {
      if (auto r = page_->line(0, y, layout_.width, y, dashed); !r) return r;
    }
    return {};
  }

  const parser::PdfiumPool::Lease& lease_;
  parser::PdfWriter& out_;
  SheetLayout layout_;
  std::span<const unsigned char> labelFont_;
  // Declared before the page, which goes first.
  std::optional<parser::PdfWriter> sheet_;
  // Loaded into sheet_, so it is valid only while that sheet exists.
  std::optional<parser::PdfFont> font_;
  std::optional<parser::PdfPageBuilder> page_;
  // Index of the next free slot in layout_.slots on the current sheet; reset to 0 for each new
  // sheet.
  size_t next_ = 0;
};

}  // namespace

// Starts from the defaults and overrides only the keys that are present and not null, matched
// regardless of case. The first bad value fails the whole object, with its cause wrapped under the
// common message.
Result<PrintOptions> readPrintOptions(const Json& j) {
  auto bad = [](const std::string& cause) { return wrap("合并打印参数无效", cause); };
  if (!j.is_object()) return bad("应为对象");
  PrintOptions o;
  if (const Json* v = findKeyNoCase(j, "perSheet"); v != nullptr && !v->is_null()) {
    // Only the integers 1, 2 and 4 pass; a value such as 2.0 is rejected because it is not stored
    // as an integer.
    if (!v->is_number_integer() || (*v != 1 && *v != 2 && *v != 4)) return bad("每页张数应为 1、2 或 4");
    o.perSheet = v->get<int>();
  }
  if (const Json* v = findKeyNoCase(j, "paper"); v != nullptr && !v->is_null()) {
    if (!v->is_string() || (*v != "A4" && *v != "A5")) return bad("纸张应为 A4 或 A5");
    o.paper = v->get<std::string>();
  }
  // cutLines and numbers share one check, through a pointer to the field that each key sets.
  for (auto [key, flag] : {std::pair{"cutLines", &o.cutLines}, std::pair{"numbers", &o.numbers}}) {
    if (const Json* v = findKeyNoCase(j, key); v != nullptr && !v->is_null()) {
      if (!v->is_boolean()) return bad(fmt::format("{} 应为真或假", key));
      *flag = v->get<bool>();
    }
  }
  if (const Json* v = findKeyNoCase(j, "summary"); v != nullptr && !v->is_null()) {
    auto s = readSummary(*v);
    if (!s) return bad(s.error().message);
    o.summary = std::move(*s);
  }
  return o;
}

// Progress is reported once per path, whether the file was placed or skipped, with `done` counting
// from 1.
Result<PrintOutcome> composeInvoicePdf(const FolderGuard& library, const std::vector<std::string>& paths,
                                       const PrintOptions& options, const fs::path& outputDir,
                                       const PrintPagesOf& pagesOf, const PrintProgress& progress) {
  // One clock reading feeds both the file name and the summary's time stamp, so the two agree.
  const std::time_t now = std::time(nullptr);
  const std::string fileName = fmt::format("发票合并_{}.pdf", platform::formatLocalTime(now, "%Y%m%d_%H%M%S"));
  const std::string madeAt = platform::formatLocalTime(now, "%Y-%m-%d %H:%M");

  auto pool = parser::getPdfiumPool();
  if (!pool) return wrap("生成 PDF 失败", pool.error());
  // The fonts are cut down to what this document writes before any worker starts: the
  // summary's characters, and the slots' numbers (in every sheet, so as small as can be).
  std::vector<unsigned char> fontBytes, labelFont;
  if (options.summary) {
    auto cut = parser::cjkFontFor(summaryText(*options.summary, madeAt));
    if (!cut) return wrap("生成 PDF 失败", cut.error());
    fontBytes = std::move(*cut);
  }
  // With numbers off, labelFont stays empty, which makes Sheets skip both loading a font and
  // writing labels.
  if (options.numbers) {
    auto cut = parser::cjkFontFor("0123456789-");
    if (!cut) return wrap("生成 PDF 失败", cut.error());
    labelFont = std::move(*cut);
  }

  // Each file's pages are asked for ahead, in order; the workers answer in parallel.
  auto pagesOfFile = [&](const std::string& path) -> Result<std::string> {
    // Runs on a worker thread. XML files, and paths that library.openRegular rejects, fail here
    // before pagesOf is asked, and the error becomes the file's skip reason.
    if (toLowerAscii(fs::path(path).extension().string()) == ".xml") return fail("XML 发票没有版式文件");
    if (auto f = library.openRegular(path); !f) return std::unexpected(f.error());
    return pagesOf(path);
  };
  // The jobs capture locals by reference. Futures from std::async wait in their destructors, and
  // this deque is destroyed before the locals it uses, so on any early return the pending jobs
  // finish before those locals go away.
  std::deque<std::future<Result<std::string>>> ahead;
  size_t asked = 0;
  // Tops the queue up to kAhead pending files, in path order. It is called once before the loop
  // and again after each result is taken, so no more than kAhead jobs are outstanding at once.
  auto askMore = [&] {
    while (asked < paths.size() && ahead.size() < kAhead) {
      ahead.push_back(std::async(std::launch::async, pagesOfFile, paths[asked++]));
    }
  };
  askMore();

  PrintOutcome outcome;
  // The workers are already running while the lease is acquired and the summary is drawn.
  auto lease = (*pool)->acquire();
  if (!lease) return wrap("生成 PDF 失败", lease.error());
  auto writer = parser::PdfWriter::create(*lease);
  if (!writer) return wrap("生成 PDF 失败", writer.error());
  if (options.summary) {
    auto font = writer->loadTrueTypeFont(fontBytes);
    if (!font) return wrap("生成 PDF 失败", font.error());
    if (auto drawn = drawSummary(*writer, *font, *options.summary, options.paper, madeAt); !drawn) {
      return wrap("生成 PDF 失败", drawn.error());
    }
  }

  Sheets sheets(*lease, *writer, options, labelFont);
  size_t placed = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Results are taken strictly in path order: get() blocks until the front file's job is done,
    // even if later jobs have already finished.
    Result<std::string> pdf = ahead.front().get();
    ahead.pop_front();
    askMore();
    auto skip = [&](const Error& e) { outcome.skipped.push_back({paths[i], e.message}); };
    if (!pdf) {
      skip(pdf.error());
    } else if (auto doc = parser::openPdfDocument(*lease, {pdf->begin(), pdf->end()}); !doc) {
      skip(doc.error());
    } else {
      const int pages = lease->api().FPDF_GetPageCount(doc->get());
      for (int p = 0; p < pages; ++p) {
        // A single-page file is labelled by its 1-based position, e.g. "3". A multi-page file adds
        // the page number, e.g. "3-2" for the second page of the third file.
        const std::string label = pages == 1 ? std::to_string(i + 1) : fmt::format("{}-{}", i + 1, p + 1);
        if (auto r = sheets.place(*doc, p, label); !r) return wrap("生成 PDF 失败", r.error());
      }
      // Counts files, not pages; a file with zero pages still counts as placed.
      ++placed;
    }
    if (progress) progress(i + 1, paths.size());
  }
  // Flushes the last sheet, which may be only partly filled.
  if (auto r = sheets.finish(); !r) return wrap("生成 PDF 失败", r.error());
  // When nothing was placed the run fails before saving, even if the summary was drawn, and no
  // file is written.
  if (placed == 0) {
    const std::string reasons = joinedReasons(outcome.skipped);
    return fail(reasons.empty() ? std::string("没有可打印的发票") : "没有可打印的发票: " + reasons);
  }

  // Counts every page of the merged writer, summary sheets included.
  outcome.sheets = writer->pageCount();
  auto bytes = writer->save();
  if (!bytes) return wrap("保存 PDF 失败", bytes.error());
  // The output folder is created if needed, then the file is replaced relative to the opened
  // folder rather than by its full path.
  if (auto made = platform::makeDirs(outputDir, 0755); !made) return wrap("创建输出目录失败", made.error());
  auto dir = platform::openDir(outputDir);
  if (!dir) return wrap("创建输出目录失败", dir.error());
  if (auto saved = platform::replaceFileAt(*dir, fileName, *bytes, 0644); !saved) {
    return wrap("保存 PDF 失败", saved.error());
  }
  outcome.path = (outputDir / fileName).string();
  return outcome;
}

}  // namespace ivbk::app
