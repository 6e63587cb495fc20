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

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The number after the first yuan sign in text: nullopt when there is no sign, and an empty
// optional inside when the digits after it do not form a number ("1.2.3").
std::optional<std::optional<double>> yuanAmount(std::string_view text) {
  std::string run;
  if (!RE2::PartialMatch(text, patterns().yuanAmount, &run)) return std::nullopt;
  return parseDecimal(run);
}

bool lineHas(const textLine& line, std::initializer_list<std::string_view> words) {
  return std::any_of(line.items.begin(), line.items.end(), [&](const textItem& it) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(it.str, w); });
  });
}

// The total in figures on the "小写" line: the first candidate carrying a yuan amount or a
// plain amount decides, whether or not its number parses.
void totalFromLine(const textLine& line, InvoiceData& record) {
  const auto& items = line.items;
  const auto marker = std::find_if(items.begin(), items.end(), [](const textItem& it) { return contains(it.str, "小写"); });
  std::vector<std::string> candidates;
  const std::string_view markerText = marker->str;
  candidates.emplace_back(markerText.substr(markerText.find("小写") + std::string_view("小写").size()));
  for (auto it = marker + 1; it != items.end(); ++it) candidates.push_back(it->str);
  for (const auto& c : candidates) {
    std::string t = trim(c);
    if (const auto yuan = yuanAmount(t)) {
      if (*yuan && !record.TotalAmount) record.TotalAmount = **yuan;
      return;
    }
    if (RE2::PartialMatch(t, patterns().plainAmount)) {
      std::erase(t, ',');
      if (const auto v = parseDecimal(t); v && !record.TotalAmount) record.TotalAmount = *v;
      return;
    }
  }
}

void wordsFromLine(const textLine& line, InvoiceData& record) {
  for (const auto& it : line.items) {
    const std::string_view s = it.str;
    if (s.starts_with("¥") || s.starts_with("￥")) continue;
    if (contains(s, "价税合计") || contains(s, "小写") || contains(s, "(") || contains(s, "（")) continue;
    if (record.TotalAmountWords.empty()) record.TotalAmountWords = it.str;
    return;
  }
}

struct detailRow {
  double y = 0;
  std::string name;
  bool hasNumeric = false;
};

}  // namespace

void extractAmounts(const std::vector<textLine>& lines, const std::vector<textItem>& items, InvoiceData& record) {
  for (const auto& line : lines) {
    if (!lineHas(line, {"小写"})) continue;
    wordsFromLine(line, record);
    totalFromLine(line, record);
  }

  // Amount and tax: the first row of at least two yuan amounts that is not a total row.
  if (!record.Amount || !record.TaxAmount) {
    for (const auto& line : lines) {
      if (lineHas(line, {"小写", "价税合计", "合计"})) continue;
      std::vector<std::optional<double>> found;
      for (const auto& it : line.items) {
        if (auto v = yuanAmount(it.str)) found.push_back(*v);
      }
      if (found.size() < 2) continue;
      if (found[0] && !record.Amount) record.Amount = *found[0];
      if (found[1] && !record.TaxAmount) record.TaxAmount = *found[1];
      break;
    }
  }

  // Without a "小写" total, the largest yuan amount on the page is the total.
  if (!record.TotalAmount) {
    for (const auto& it : items) {
      const auto v = yuanAmount(it.str);
      if (v && *v && (!record.TotalAmount || **v > *record.TotalAmount)) record.TotalAmount = **v;
    }
  }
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
    return contains(it.str, "项目名称") || contains(it.str, "货物或应税劳务");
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

  // The table ends at the highest total row (合计, or a yuan amount) below the header.
  double bottom = -std::numeric_limits<double>::infinity();
  for (const auto& it : items) {
    if (it.y < hy - kBaselineTolerance &&
        (contains(it.str, "合") || contains(it.str, "¥") || contains(it.str, "￥"))) {
      bottom = std::max(bottom, it.y);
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
