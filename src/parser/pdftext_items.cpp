// Amounts and goods names from the positioned text of page 1.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <re2/re2.h>

#include "common/text.h"
#include "parser/amount.h"
#include "parser/pdftext.h"

namespace ivbk::parser {

namespace {

struct Patterns {
  // A yuan sign (half- or full-width), optional blanks, then digits and full stops.
  RE2 yuanAmount{R"([¥￥]\s*([\d.]+))"};
  // A whole piece such as 1,060.00.
  RE2 plainAmount{R"(^[\d,]+\.\d{1,2}$)"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// The number after the first yuan sign in text: nullopt when there is no sign, and an empty
// optional inside when the digits after it do not form a number ("1.2.3").
std::optional<std::optional<double>> yuanAmount(std::string_view text) {
  std::string run;
  if (!RE2::PartialMatch(text, patterns().yuanAmount, &run)) return std::nullopt;
  return parseDecimal(run);
}

bool lineHas(const textLine& line, std::initializer_list<std::string_view> words) {
  return std::any_of(line.items.begin(), line.items.end(), [&](const textItem& it) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return it.str.contains(w); });
  });
}

// A figure printed as a yuan amount (¥144.82) or as a plain amount (1,060.00): nullopt when the
// text is neither, and an empty optional inside when it is one whose digits do not form a number.
std::optional<std::optional<double>> figure(std::string_view text) {
  const std::string t = trim(text);
  if (auto yuan = yuanAmount(t)) return yuan;
  if (!RE2::FullMatch(t, patterns().plainAmount)) return std::nullopt;
  std::string digits = t;
  std::erase(digits, ',');
  return parseDecimal(digits);
}

// Vertical reach of a label over values set in cells of their own: an HTML table puts a value's
// baseline a few points off its label's, less than half the distance between two table rows.
constexpr double kCellReach = 7.0;

// The pieces right of a label that stand for its values, left to right: those of the label's
// line; when none of them is a figure, those of the nearest baseline within reach below or
// above (the label's cell and the values' cells are aligned differently).
std::vector<const textItem*> valuesRightOf(const textLine& line, const textItem& label,
                                           const std::vector<textItem>& items) {
  std::vector<const textItem*> out;
  for (const auto& it : line.items) {
    if (it.x > label.x) out.push_back(&it);
  }
  if (std::any_of(out.begin(), out.end(), [](const textItem* it) { return figure(it->str).has_value(); })) return out;
  const textItem* nearest = nullptr;
  for (const auto& it : items) {
    const double dy = std::abs(it.y - label.y);
    if (it.x <= label.x || dy <= kBaselineTolerance || dy > kCellReach || !figure(it.str)) continue;
    if (nearest == nullptr || dy < std::abs(nearest->y - label.y)) nearest = &it;
  }
  if (nearest == nullptr) return out;
  out.clear();
  for (const auto& it : items) {
    if (it.x > label.x && std::abs(it.y - nearest->y) <= kBaselineTolerance) out.push_back(&it);
  }
  std::stable_sort(out.begin(), out.end(), [](const textItem* a, const textItem* b) { return a->x < b->x; });
  return out;
}

// The total in figures on a "小写" line: the first candidate carrying a yuan amount or a
// plain amount decides, whether or not its number parses. Candidates are the rest of the
// marker's piece, then the values right of it.
std::optional<std::optional<double>> totalFromLine(const textLine& line, const std::vector<textItem>& items) {
  const auto marker = std::find_if(line.items.begin(), line.items.end(),
                                   [](const textItem& it) { return it.str.contains("小写"); });
  const std::string_view markerText = marker->str;
  if (auto v = figure(markerText.substr(markerText.find("小写") + std::string_view("小写").size()))) return v;
  for (const textItem* it : valuesRightOf(line, *marker, items)) {
    if (auto v = figure(it->str)) return v;
  }
  return std::nullopt;
}

bool sameFen(double a, double b) { return std::abs(a - b) < 0.005; }

// Whether a value is printed on the page as a figure, or is the QR amount.
bool agreesWithAFigure(double value, const std::vector<textItem>& items, const InvoiceData& record) {
  if (record.QrInvoiceAmount && sameFen(*record.QrInvoiceAmount, value)) return true;
  return std::any_of(items.begin(), items.end(), [&](const textItem& it) {
    const auto v = figure(it.str);
    return v && *v && sameFen(**v, value);
  });
}

// The amount in words on a "小写" line: the first piece made of capital numerals whose amount
// is a figure of the page or the QR amount. A piece the text layer carries broken, or a mark
// (⊗) alone, is no amount in words. Returns the amount the words say.
std::optional<double> wordsFromLine(const textLine& line, const std::vector<textItem>& items, InvoiceData& record) {
  for (const auto& it : line.items) {
    const std::string_view s = it.str;
    if (s.starts_with("¥") || s.starts_with("￥")) continue;
    if (s.contains("价税合计") || s.contains("小写") || s.contains("(") || s.contains("（")) continue;
    const auto value = amountFromChinese(s);
    if (!value || !agreesWithAFigure(*value, items, record)) continue;
    if (record.TotalAmountWords.empty()) record.TotalAmountWords = it.str;
    return value;
  }
  return std::nullopt;
}

bool isStars(std::string_view text) {
  const std::string t = trim(text);
  return !t.empty() && t.find_first_not_of('*') == std::string::npos;
}

// An amount before tax and the tax beside it, as a row prints them.
struct AmountPair {
  std::optional<double> amount, tax;
};

// The summed row of the item table: the piece that begins with 合计 (letter-spaced 合 计 reads
// as one), its first figure the amount and its second the tax. A tax-free row prints *** for
// the tax, which leaves the tax to be worked out from the total.
std::optional<AmountPair> sumRow(const std::vector<textLine>& lines, const std::vector<textItem>& items) {
  for (const auto& line : lines) {
    for (const auto& label : line.items) {
      if (!trim(label.str).starts_with("合计")) continue;
      // The row's cells in order: figures, and *** where a tax-free row has no tax.
      std::vector<std::optional<double>> cells;
      const std::string_view text = label.str;
      const std::string_view rest = text.substr(text.find("合计") + std::string_view("合计").size());
      if (auto v = figure(rest)) cells.push_back(*v);
      for (const textItem* it : valuesRightOf(line, label, items)) {
        if (auto v = figure(it->str)) {
          cells.push_back(*v);
        } else if (isStars(it->str)) {
          cells.push_back(std::nullopt);
        }
      }
      if (std::none_of(cells.begin(), cells.end(), [](const auto& c) { return c.has_value(); })) continue;
      return AmountPair{cells[0], cells.size() > 1 ? cells[1] : std::nullopt};
    }
  }
  return std::nullopt;
}

bool complete(const AmountPair& p) { return p.amount && p.tax; }

struct detailRow {
  double y = 0;
  std::string name;
  bool hasNumeric = false;
};

}  // namespace

void extractAmounts(const std::vector<textLine>& lines, const std::vector<textItem>& items, InvoiceData& record) {
  // The total, and its words, from the "小写" line.
  std::optional<double> total, words;
  for (const auto& line : lines) {
    if (!lineHas(line, {"小写"})) continue;
    if (auto w = wordsFromLine(line, items, record); w && !words) words = w;
    if (auto v = totalFromLine(line, items); v && *v && !total) total = **v;
  }
  // The 小写 figure and the QR amount outrank the words; without either, words that agree with
  // a figure of the page say which one is the total.
  if (!total && !record.QrInvoiceAmount && words) total = words;

  // Amount and tax: the summed row first, then every other row of at least two yuan amounts
  // that is no total row.
  std::vector<AmountPair> pairs;
  if (auto sum = sumRow(lines, items)) pairs.push_back(*sum);
  for (const auto& line : lines) {
    if (lineHas(line, {"小写", "价税合计", "合计"})) continue;
    std::vector<std::optional<double>> found;
    for (const auto& it : line.items) {
      if (auto v = yuanAmount(it.str)) found.push_back(*v);
    }
    if (found.size() >= 2) pairs.push_back({found[0], found[1]});
  }
  // Amount + tax = total: a pair that contradicts the total gives way to one that agrees with it.
  AmountPair chosen = pairs.empty() ? AmountPair{} : pairs.front();
  if (total) {
    const auto agreeing = std::find_if(pairs.begin(), pairs.end(), [&](const AmountPair& p) {
      return complete(p) && amountsAgree(*p.amount, *p.tax, *total);
    });
    if (agreeing != pairs.end()) chosen = *agreeing;
  } else if (!complete(chosen)) {
    // Without a "小写" total or a full pair, the largest yuan amount on the page is the total.
    for (const auto& it : items) {
      const auto v = yuanAmount(it.str);
      if (v && *v && (!total || **v > *total)) total = **v;
    }
  }
  if (!record.TotalAmount) record.TotalAmount = total;
  if (!record.Amount) record.Amount = chosen.amount;
  if (!record.TaxAmount) record.TaxAmount = chosen.tax;
  completeAmounts(record.Amount, record.TaxAmount, record.TotalAmount);
}

std::string cleanProjectName(std::string_view name) {
  std::string t = trim(name);
  while (!t.empty() && t.back() == '*') t.pop_back();
  if (t.ends_with("无")) t.resize(t.size() - std::string_view("无").size());
  return trim(t);
}

std::string extractProjectName(const std::vector<textItem>& items) {
  // Older invoices head the column 货物或应税劳务、服务名称.
  const auto header = std::find_if(items.begin(), items.end(), [](const textItem& it) {
    return it.str.contains("项目名称") || it.str.contains("货物或应税劳务");
  });
  if (header == items.end()) return "";
  const double hx = header->x;
  const double hy = header->y;

  // The name column ends halfway to the next column header on the header's line.
  double nextX = std::numeric_limits<double>::infinity();
  for (const auto& it : items) {
    if (std::abs(it.y - hy) <= kBaselineTolerance && it.x > hx) nextX = std::min(nextX, it.x);
  }
  const double edge = std::isinf(nextX) ? hx + 45 : (hx + nextX) / 2;

  // The table ends at the highest total row (合计, or a yuan amount) below the header. A yuan
  // amount beside a name is an item's own price (some generators print the sign in every row).
  auto besideAName = [&](const textItem& piece) {
    return std::any_of(items.begin(), items.end(),
                       [&](const textItem& o) { return o.x < edge && std::abs(o.y - piece.y) < 3; });
  };
  double bottom = -std::numeric_limits<double>::infinity();
  for (const auto& it : items) {
    if (it.y >= hy - kBaselineTolerance || it.y <= bottom) continue;
    if (it.str.contains("合") || ((it.str.contains("¥") || it.str.contains("￥")) && !besideAName(it))) {
      bottom = it.y;
    }
  }

  std::vector<detailRow> rows;
  for (const auto& it : items) {
    if (!(it.y < hy - kBaselineTolerance && it.y > bottom + 1)) continue;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const detailRow& r) { return std::abs(r.y - it.y) < 3; });
    if (row == rows.end()) {
      rows.push_back(detailRow{it.y, "", false});
      row = rows.end() - 1;
    }
    if (it.x < edge) row->name += it.str;
    else row->hasNumeric = true;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const detailRow& a, const detailRow& b) { return a.y > b.y; });

  std::vector<std::string> names;
  for (const auto& row : rows) {
    std::string n = cleanProjectName(row.name);
    if (n.empty()) continue;
    if (!row.hasNumeric && !names.empty()) {
      names.back() += n;  // a wrapped continuation of the name above
    } else if (names.empty() || names.back() != n) {
      names.push_back(std::move(n));
    }
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += " | ";
    out += names[i];
  }
  return out;
}

}  // namespace ivbk::parser
