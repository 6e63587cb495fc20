/*
 * Computes the geometry of a merged print and draws its summary sheets. sheetLayout turns a paper
 * size and slots-per-sheet into slot rectangles and cut-line positions, keeping a margin at the
 * paper edge and a gap on each side of every cut. summaryText gathers every character the summary
 * can write, so the caller can cut a font down to them. drawSummary draws one page per table page
 * through SummaryPage, which moves a y position down the page and scales every size by the paper's
 * width.
 */
#include "app/print_sheet.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.h"

namespace ivbk::app {

namespace {

using parser::PdfColor;
using parser::PdfFont;
using parser::PdfPageBuilder;
using parser::PdfRect;
using parser::PdfStroke;

constexpr PdfColor kInk{0, 0, 0};
constexpr PdfColor kGrey{110, 110, 110};
constexpr PdfColor kRule{160, 160, 160};
// The gap each side of a cut line, so that a cut never touches an invoice.
constexpr double kCutGap = 4 * parser::kPointsPerMm;

// A table column: its header text, its fraction of the table width, and whether its cells are
// aligned right.
struct Column {
  const char* title;
  double share;  // of the table's width
  bool right = false;
};

// The shares add up to exactly 1.0, so the columns fill the table from left_ to right_. The order
// must match the order of fields in cell().
constexpr Column kColumns[] = {
    {"序号", 0.05}, {"开票日期", 0.11}, {"发票号码", 0.2}, {"销售方", 0.225},
    {"发票类型", 0.12}, {"价税合计", 0.115, true}, {"备注", 0.18},
};

// Maps a column index to the matching row field, in kColumns order; the index must be below 7.
const std::string& cell(const SummaryRow& r, size_t column) {
  const std::string* cells[] = {&r.no, &r.date, &r.number, &r.seller, &r.type, &r.total, &r.mark};
  return *cells[column];
}

// The text cut with "…" to fit width.
std::string fitted(const PdfPageBuilder& page, const PdfFont& font, double size, const std::string& text, double width) {
  // Text that already fits is returned unchanged. Otherwise code points are dropped from the end
  // one at a time, the ellipsis is added and the width is measured again. This way the cut always
  // falls on a character boundary, never inside a multibyte one.
  if (page.textWidth(font, size, text) <= width) return text;
  std::u32string cps;
  for (size_t i = 0; i < text.size();) cps.push_back(decodeUtf8(text, i));
  while (!cps.empty()) {
    cps.pop_back();
    std::string cut;
    for (char32_t c : cps) appendUtf8(cut, c);
    cut += "…";
    if (page.textWidth(font, size, cut) <= width) return cut;
  }
  // Empty when not even the ellipsis alone fits.
  return {};
}

// Writes one summary sheet; y runs down from the top as lines are added.
class SummaryPage {
 public:
  // Margins are 40 points times the scale on the left, right and top, and y starts at the top
  // margin.
  SummaryPage(PdfPageBuilder& page, const PdfFont& font, double scale)
      : page_(page), font_(font), s_(scale), left_(40 * scale), right_(page.width() - 40 * scale),
        y_(page.height() - 40 * scale) {}

  double y() const { return y_; }
  // `by` is in unscaled points and is multiplied by the scale here.
  void down(double by) { y_ -= by * s_; }

  // Moves down by the font size plus 6 before writing, so the y passed to text() is the baseline
  // of the new line.
  Result<> line(const std::string& text, double size, PdfColor color = kInk) {
    down(size + 6);
    return page_.text(font_, size * s_, left_, y_, text, color);
  }
  // Centres by the measured width; y is absolute and is not changed, unlike line().
  Result<> centred(const std::string& text, double size, double y, PdfColor color = kInk) {
    const double w = page_.textWidth(font_, size * s_, text);
    return page_.text(font_, size * s_, (page_.width() - w) / 2, y, text, color);
  }

  // Draws the header row and then each row, each lowering y by rowH and writing its cells left to
  // right before underlining the row.
  Result<> table(const std::vector<SummaryRow>& rows, double bottom) {
    const double width = right_ - left_;
    const double size = 8.5 * s_;
    // Rows keep their height unless the sheet was given more than fit.
    const double rowH = std::min(17 * s_, (y_ - bottom) / static_cast<double>(rows.size() + 1));
    auto rowAt = [&](auto text, bool header) -> Result<> {
      double x = left_;
      for (size_t c = 0; c < std::size(kColumns); ++c) {
        const double w = kColumns[c].share * width;
        // A long cell is set smaller (down to 70 %) before it is cut.
        const std::string full = text(c);
        const double room = w - 4 * s_;
        // fits is the size at which the full text takes 98 % of the room, worked out from its
        // width at the base size; the 1e-6 floor keeps an empty cell from dividing by zero. For
        // example, text 100 wide in 60 of room at size 8.5 gives ≈ 5.0, which is clamped up to
        // 5.95, and fitted() then cuts whatever still overflows.
        const double fits = 0.98 * room / std::max(page_.textWidth(font_, size, full), 1e-6) * size;
        const double cellSize = std::clamp(fits, size * 0.7, size);
        const std::string t = fitted(page_, font_, cellSize, full, room);
        // Right-aligned text ends 2 scaled points short of the column's right edge; other text
        // starts 2 scaled points in from the left.
        const double tx = kColumns[c].right ? x + w - 2 * s_ - page_.textWidth(font_, cellSize, t) : x + 2 * s_;
        // The vertical offset uses the base size, not cellSize, so every cell in a row shares one
        // baseline whatever size it was set at.
        if (auto r = page_.text(font_, cellSize, tx, y_ + (rowH - size) / 2 + 1, t, kInk); !r) return r;
        x += w;
      }
      // Each row is ruled at its bottom edge; the header's rule is black and thicker.
      return page_.line(left_, y_, right_, y_, {.color = header ? kInk : kRule, .width = header ? 0.8 : 0.4});
    };
    y_ -= rowH;
    if (auto r = rowAt([](size_t c) { return std::string(kColumns[c].title); }, true); !r) return r;
    for (const auto& row : rows) {
      y_ -= rowH;
      if (auto r = rowAt([&](size_t c) { return cell(row, c); }, false); !r) return r;
    }
    return {};
  }

  // Drops 40 scaled points below the table and splits the width into two halves. Each half gets a
  // label, then a line that starts 4 points after the label and stops 20 points short of the
  // half's end.
  Result<> signatures() {
    down(40);
    const double half = (right_ - left_) / 2;
    for (int i = 0; i < 2; ++i) {
      const double x = left_ + i * half;
      const char* label = i == 0 ? "报销人：" : "审核人：";
      if (auto r = page_.text(font_, 11 * s_, x, y_, label); !r) return r;
      const double start = x + page_.textWidth(font_, 11 * s_, label) + 4 * s_;
      if (auto r = page_.line(start, y_ - 3 * s_, x + half - 20 * s_, y_ - 3 * s_, {.width = 0.6}); !r) return r;
    }
    return {};
  }

 private:
  PdfPageBuilder& page_;
  const PdfFont& font_;
  double s_, left_, right_, y_;
};

}  // namespace

// Any name other than "A5" gives A4. Both sizes are portrait, with the width below the height.
PdfRect paperSize(const std::string& paper) {
  if (paper == "A5") return {0, 0, 148 * parser::kPointsPerMm, 210 * parser::kPointsPerMm};
  return {0, 0, 210 * parser::kPointsPerMm, 297 * parser::kPointsPerMm};
}

// For 4 per sheet the paper is turned to landscape and split at its centre into a 2 × 2 grid, top
// row first. For 1 the whole sheet inside the margin is one slot. Any other perSheet value takes
// the two-slot layout, split at half height with the top slot first.
SheetLayout sheetLayout(int perSheet, const std::string& paper, bool cutLines) {
  const PdfRect p = paperSize(paper);
  SheetLayout l;
  const double m = kPaperMargin;
  if (perSheet == 4) {
    l.width = p.height(), l.height = p.width();
    const double cx = l.width / 2, cy = l.height / 2;
    l.slots = {{m, cy + kCutGap, cx - kCutGap, l.height - m},
               {cx + kCutGap, cy + kCutGap, l.width - m, l.height - m},
               {m, m, cx - kCutGap, cy - kCutGap},
               {cx + kCutGap, m, l.width - m, cy - kCutGap}};
    // The gap around the centre is kept even when cut lines are off; only the dashed lines are
    // left out.
    if (cutLines) l.cutX = {cx}, l.cutY = {cy};
  } else if (perSheet == 1) {
    l.width = p.width(), l.height = p.height();
    l.slots = {{m, m, l.width - m, l.height - m}};
  } else {
    l.width = p.width(), l.height = p.height();
    const double cy = l.height / 2;
    l.slots = {{m, cy + kCutGap, l.width - m, l.height - m}, {m, m, l.width - m, cy - kCutGap}};
    if (cutLines) l.cutY = {cy};
  }
  return l;
}

// Collects the fixed labels, digits and punctuation that drawSummary writes, every column title,
// and every variable text; duplicates are not removed. Any new fixed text added to drawSummary has
// to be added here too, so that the cut font holds its characters.
std::string summaryText(const PrintSummary& s, const std::string& madeAt) {
  std::string all = "发票汇总生成时间开票日期发票数量张金额（不含税）税额价税合计大写按发票类型：，第页共/报销人审核人…"
                    "0123456789-¥.,";
  for (const auto& c : kColumns) all += c.title;
  for (const std::string* t : {&s.dateRange, &s.count, &s.amount, &s.tax, &s.total, &s.totalWords, &madeAt}) all += *t;
  for (const auto& t : s.byType) all += t.type + t.count + t.total;
  for (const auto& page : s.pages) {
    for (const auto& r : page) {
      for (size_t c = 0; c < std::size(kColumns); ++c) all += cell(r, c);
    }
  }
  return all;
}

// The scale compares the paper width against 595 points, with 0.75 as the floor, so A4 draws at
// about 1.0 and A5 is raised to 0.75.
Result<> drawSummary(parser::PdfWriter& out, const PdfFont& font, const PrintSummary& summary,
                     const std::string& paper, const std::string& madeAt) {
  const PdfRect p = paperSize(paper);
  const double scale = std::max(0.75, p.width() / 595.0);
  // An empty table still yields one page, so the title block, the sums and the signature lines are
  // drawn above a header-only table.
  const std::vector<std::vector<SummaryRow>> none{{}};
  const auto& pages = summary.pages.empty() ? none : summary.pages;
  for (size_t n = 0; n < pages.size(); ++n) {
    auto page = out.addPage(p.width(), p.height());
    if (!page) return std::unexpected(page.error());
    SummaryPage sheet(*page, font, scale);
    Result<> r;
    // Only the first page carries the title and the sums, so later pages start their table right
    // at the top margin.
    if (n == 0) {
      sheet.down(22);
      r = sheet.centred("发票汇总", 20, sheet.y());
      sheet.down(8);
      if (r) r = sheet.line("生成时间：" + madeAt, 10, kGrey);
      if (r) r = sheet.line("开票日期：" + summary.dateRange, 10.5);
      if (r) r = sheet.line("发票数量：" + summary.count + " 张", 10.5);
      if (r) r = sheet.line(fmt::format("金额（不含税）：{}    税额：{}    价税合计：{}", summary.amount, summary.tax, summary.total), 10.5);
      if (r) r = sheet.line("价税合计（大写）：" + summary.totalWords, 10.5);
      if (r && !summary.byType.empty()) r = sheet.line("按发票类型：", 10.5);
      for (const auto& t : summary.byType) {
        if (r) r = sheet.line(fmt::format("    {}：{} 张，{}", t.type, t.count, t.total), 10);
      }
      sheet.down(6);
    }
    const bool last = n + 1 == pages.size();
    // The foot keeps the page number, and on the last sheet the signature lines.
    const double bottom = (last ? 110 : 50) * scale;
    if (r) r = sheet.table(pages[n], bottom);
    if (r && last) r = sheet.signatures();
    // Every page gets its number, centred 22 scaled points above the bottom edge.
    if (r) r = sheet.centred(fmt::format("第 {} 页 / 共 {} 页", n + 1, pages.size()), 9, 22 * scale, kGrey);
    if (r) r = page->finish();
    // The first step that fails skips the rest, and its error is returned for the whole summary.
    if (!r) return r;
  }
  return {};
}

}  // namespace ivbk::app
