#include "parser/pdftext.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <re2/re2.h>

#include "common/text.h"

namespace ivbk::parser {

namespace {

// Words that mark a piece as a field label rather than a value.
constexpr std::string_view kLabelWords[] = {
    "名称：", "名称:", "统一社会信用代码", "发票号码", "开票日期", "价税合计", "（小写）", "(小写)",
    "开票人", "项目名称", "税率", "征收率", "出行人", "有效身份证件号", "出行日期", "出发地",
    "到达地", "交通工具类型", "下载次数", "旅客运输服务", "备注", "购买方", "销售方",
};

// Words that rule a piece out as a company name.
constexpr std::string_view kCompanyExclusions[] = {
    "统一社会信用代码", "纳税人识别号", "项目名称", "价税合计", "开票人", "开票日期", "发票",
};

// Column headers of the item table (letter-spaced ones read without their gaps).
constexpr std::string_view kTableHeaders[] = {"规格型号", "单位", "数量", "单价", "金额", "税率", "税额", "合计"};

struct TypePattern {
  RE2 re;
  const char* name;
};

// Fixed patterns, compiled once for the process.
struct Patterns {
  // Tried in order; the first that matches names the type. The specific names come first,
  // so 电子发票（增值税专用发票） is 增值税专用发票 rather than the generic 电子发票 entries.
  TypePattern types[13] = {
      {"增值税电子专用发票", "增值税电子专用发票"},
      {"货物运输业增值税专用发票", "货物运输业增值税专用发票"},
      {"机动车销售统一发票", "机动车销售统一发票"},
      {"二手车销售统一发票", "二手车销售统一发票"},
      {"增值税电子普通发票", "增值税电子普通发票"},
      {"增值税专用发票", "增值税专用发票"},
      {"增值税普通发票", "增值税普通发票"},
      {"全电发票.*专票", "全电发票（专票）"},
      {"全电发票.*普票", "全电发票（普票）"},
      {"全电发票", "全电发票"},
      {"电子发票.*专用", "增值税电子专用发票"},
      {"电子发票.*普通", "增值税电子普通发票"},
      {"电子发票", "增值税电子普通发票"},
  };
  RE2 companySuffix{"(公司|企业|中心|研究院|分行|事务所|合作社)$"};
  RE2 hanName{R"(^[\p{Han}·（）()]{2,30}$)"};
  RE2 taxIdWhole{"^[A-Za-z0-9]{15,20}$"};
  RE2 taxIdAnywhere{"([A-Za-z0-9]{15,20})"};
  RE2 twentyDigits{R"(^\d{20}$)"};
  RE2 punctuationOnly{R"(^[\s:：/、。，,.)）(（]+$)"};
  RE2 isoDate{R"(^\d{4}-\d{2}-\d{2}$)"};
  RE2 chineseDateStrict{R"(\d{4}\s*年\s*\d{1,2}\s*月\s*\d{1,2}\s*日)"};
  RE2 chineseDate{R"((\d{4})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日?)"};
  RE2 numericDate{R"((\d{4})[-/](\d{1,2})[-/](\d{1,2}))"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool matches(std::string_view text, const RE2& re) { return RE2::PartialMatch(text, re); }

bool onSide(const textItem& it, bool buyer, double halfWidth) {
  return buyer ? it.x < halfWidth : it.x >= halfWidth;
}

bool hasTaxLabel(std::string_view text) {
  return contains(text, "统一社会信用代码") || contains(text, "纳税人识别号");
}

bool sameBaseline(const textItem& a, const textItem& b) { return std::abs(a.y - b.y) <= kBaselineTolerance; }

// A label or an item-table header is never a party's name.
bool isLabelOrHeader(std::string_view text) {
  const std::string t = trim(text);
  return isLabel(t) || std::find(std::begin(kTableHeaders), std::end(kTableHeaders), t) != std::end(kTableHeaders);
}

// Bank details sit to the right of 开户行及账号 (or 开户银行, 银行账号) on their line.
bool onBankAccountLine(const std::vector<textItem>& items, const textItem& piece) {
  return std::any_of(items.begin(), items.end(), [&](const textItem& o) {
    return o.x < piece.x && sameBaseline(o, piece) &&
           (contains(o.str, "账号") || contains(o.str, "开户行") || contains(o.str, "开户银行"));
  });
}

// A piece followed by the pieces on its baseline to its right, left to right, within its
// half of the page: a party box ends at the middle, where the other box or the cipher area
// begins.
std::vector<textItem> rowFrom(const std::vector<textItem>& items, const textItem& start, double halfWidth) {
  const bool left = start.x < halfWidth;
  std::vector<textItem> row;
  for (const auto& it : items) {
    if (it.x > start.x && sameBaseline(it, start) && (it.x < halfWidth) == left) row.push_back(it);
  }
  std::stable_sort(row.begin(), row.end(), [](const textItem& a, const textItem& b) { return a.x < b.x; });
  row.insert(row.begin(), start);
  return row;
}

// The name label of a party box: the piece holding the label's end, and the word it ends with.
struct NameLabel {
  const textItem* piece;
  std::string_view word;
};

// Name labels in reading order: "名称：" (or "名称:") inside a piece, or a letter-spaced
// "名   称：" whose 名 stands alone.
std::vector<NameLabel> nameLabels(const std::vector<textItem>& items) {
  std::vector<NameLabel> out;
  for (const auto& it : items) {
    if (contains(it.str, "名称：") || contains(it.str, "名称:")) {
      out.push_back({&it, "名称"});
      continue;
    }
    if (trim(it.str) != "名") continue;
    const textItem* next = nullptr;
    for (const auto& o : items) {
      if (o.x > it.x && sameBaseline(o, it) && (next == nullptr || o.x < next->x)) next = &o;
    }
    if (next != nullptr && (next->str.starts_with("称：") || next->str.starts_with("称:"))) out.push_back({next, "称"});
  }
  return out;
}

std::vector<const textItem*> taxLabels(const std::vector<textItem>& items) {
  std::vector<const textItem*> out;
  for (const auto& it : items) {
    if (hasTaxLabel(it.str)) out.push_back(&it);
  }
  return out;
}

// The leftmost run of 15 to 20 letters and digits (its first 20 when longer), or "".
std::string taxIdRun(std::string_view text) {
  std::string run;
  RE2::PartialMatch(text, patterns().taxIdAnywhere, &run);
  return run;
}

// Removes every leading "：" and ":" and trims what is left.
std::string stripLeadingColons(std::string_view v) {
  for (;;) {
    if (v.starts_with("：")) v.remove_prefix(std::string_view("：").size());
    else if (v.starts_with(":")) v.remove_prefix(1);
    else break;
  }
  return trim(v);
}

std::string twoDigits(const std::string& s) { return s.size() == 1 ? "0" + s : s; }

// A project name is stored only when it is clean text: no replacement character (which is
// also how undecodable bytes read) and no control character other than the tab.
bool isCleanText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const char32_t c = decodeUtf8(s, i);
    if (c == 0xFFFD || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

std::string firstAfterLabel(const std::vector<textLine>& lines, std::string_view label) {
  for (const auto& line : lines) {
    std::string v = afterLabel(line.items, label);
    if (!v.empty()) return v;
  }
  return "";
}

// The first ID-like run in a tax-ID label's piece or in the pieces after it in its box, up to
// the next label; "" for a box whose ID is left blank (a private buyer).
std::string taxIdBeside(const std::vector<textItem>& items, const textItem& label, double halfWidth) {
  const auto row = rowFrom(items, label, halfWidth);
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0 && isLabel(row[i].str)) break;
    if (std::string run = taxIdRun(row[i].str); !run.empty()) return run;
  }
  return "";
}

std::string extractName(const std::vector<textItem>& items, bool buyer, double halfWidth) {
  for (const auto& it : items) {
    if (!(contains(it.str, "名称：") || contains(it.str, "名称:")) || !onSide(it, buyer, halfWidth)) continue;
    std::string v = extractLabelValue(it.str, "名称");
    if (!v.empty()) return v;
  }
  return findCompany(items, buyer, halfWidth);
}

}  // namespace

bool isLabel(std::string_view text) {
  return std::any_of(std::begin(kLabelWords), std::end(kLabelWords),
                     [&](std::string_view w) { return contains(text, w); });
}

std::string extractInvoiceType(const std::vector<textItem>& items) {
  std::vector<const textItem*> order;
  for (const auto& it : items) order.push_back(&it);
  std::stable_sort(order.begin(), order.end(), [](const textItem* a, const textItem* b) {
    return a->y != b->y ? a->y > b->y : a->x < b->x;
  });
  std::string title;
  for (size_t i = 0; i < order.size() && i < 20; ++i) title += order[i]->str;
  for (const auto& t : patterns().types) {
    if (matches(title, t.re)) return t.name;
  }
  return "";
}

std::string afterLabel(const std::vector<textItem>& line, std::string_view label) {
  const auto found = std::find_if(line.begin(), line.end(), [&](const textItem& it) { return contains(it.str, label); });
  if (found == line.end()) return "";
  if (found->str.size() > label.size()) {
    const std::string_view text = found->str;
    std::string value = stripLeadingColons(trim(text.substr(text.find(label) + label.size())));
    if (!value.empty() && !matches(value, patterns().punctuationOnly)) return value;
  }
  std::string collected;
  for (auto it = found + 1; it != line.end(); ++it) {
    std::string t = trim(it->str);
    if (t.empty() || isLabel(t)) break;
    if (collected.empty()) {
      if (matches(t, patterns().punctuationOnly)) continue;
      // A colon set apart from its label ("发票代码 :033002000211") belongs to the label.
      t = stripLeadingColons(t);
    }
    collected += t;
  }
  return collected;
}

std::string extractLabelValue(std::string_view text, std::string_view label) {
  const size_t at = text.find(label);
  if (at == std::string_view::npos) return "";
  std::string_view rest = text.substr(at + label.size());
  if (rest.starts_with("：")) rest.remove_prefix(std::string_view("：").size());
  if (rest.starts_with(":")) rest.remove_prefix(1);
  return trim(rest);
}

std::string extractBuyerName(const std::vector<textItem>& items, double halfWidth) {
  return extractName(items, true, halfWidth);
}

std::string extractSellerName(const std::vector<textItem>& items, double halfWidth) {
  return extractName(items, false, halfWidth);
}

std::string findCompany(const std::vector<textItem>& items, bool buyer, double halfWidth) {
  const Patterns& p = patterns();
  for (const RE2* re : {&p.companySuffix, &p.hanName}) {
    for (const auto& it : items) {
      if (!matches(it.str, *re) || contains(it.str, "*") || !onSide(it, buyer, halfWidth)) continue;
      const bool excluded = isLabelOrHeader(it.str) ||
                            std::any_of(std::begin(kCompanyExclusions), std::end(kCompanyExclusions),
                                        [&](std::string_view w) { return contains(it.str, w); });
      if (!excluded) return it.str;
    }
  }
  return "";
}

std::string findTaxID(const std::vector<textItem>& items, bool buyer, double halfWidth) {
  // The label's own piece, then pieces to the right of a label on its line, then any piece.
  for (const auto& it : items) {
    if (!hasTaxLabel(it.str) || !onSide(it, buyer, halfWidth)) continue;
    std::string run = taxIdRun(it.str);
    if (!run.empty()) return run;
  }
  for (const auto& label : items) {
    if (!hasTaxLabel(label.str)) continue;
    for (const auto& it : items) {
      if (it.x <= label.x || std::abs(it.y - label.y) > kBaselineTolerance || !onSide(it, buyer, halfWidth)) continue;
      std::string run = taxIdRun(it.str);
      if (!run.empty()) return run;
    }
  }
  for (const auto& it : items) {
    if (!onSide(it, buyer, halfWidth)) continue;
    std::string run = taxIdRun(it.str);
    if (!run.empty()) return run;
  }
  return "";
}

std::vector<textItem> collectOrderedCompanies(const std::vector<textItem>& items) {
  std::vector<textItem> out;
  for (const auto& it : items) {
    const std::string t = trim(it.str);
    if (t.empty() || contains(t, "*") || contains(t, "发票") || !matches(t, patterns().companySuffix)) continue;
    out.push_back(it);
  }
  return out;
}

std::vector<std::string> collectOrderedTaxIDs(const std::vector<textItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) {
    std::string t = trim(it.str);
    if (matches(t, patterns().taxIdWhole) && !matches(t, patterns().twentyDigits) && !onBankAccountLine(items, it)) {
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::string findUniqueInvoiceNumber(const std::vector<textItem>& items) {
  std::string found;
  for (const auto& it : items) {
    std::string t = trim(it.str);
    if (!matches(t, patterns().twentyDigits)) continue;
    if (!found.empty() && found != t) return "";
    found = std::move(t);
  }
  return found;
}

std::string findUniqueInvoiceDate(const std::vector<textItem>& items) {
  const Patterns& p = patterns();
  std::string found;
  for (const auto& it : items) {
    re2::StringPiece m;
    if (!p.chineseDateStrict.Match(it.str, 0, it.str.size(), RE2::UNANCHORED, &m, 1)) continue;
    std::string d = normalizeInvoiceDate(std::string_view(m.data(), m.size()));
    if (!matches(d, p.isoDate)) continue;
    if (!found.empty() && found != d) return "";
    found = std::move(d);
  }
  return found;
}

std::string normalizeInvoiceDate(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return "";
  const Patterns& p = patterns();
  std::string y, m, d;
  if (RE2::PartialMatch(t, p.chineseDate, &y, &m, &d) || RE2::PartialMatch(t, p.numericDate, &y, &m, &d)) {
    return y + "-" + twoDigits(m) + "-" + twoDigits(d);
  }
  return t;
}

Result<> parsePDFTextLayer(const std::filesystem::path& path, InvoiceData& record) {
  auto page = extractPDFItems(path);
  if (!page) return wrap("提取 PDF 文本层失败", page.error());
  return parsePDFTextItems(*page, record);
}

Result<> parsePDFTextItems(const PdfPageText& page, InvoiceData& record) {
  const auto& items = page.items;
  if (items.empty()) return fail("PDF 无可提取文本");
  const double halfWidth = page.pageWidth * 0.5;

  if (record.InvoiceType.empty()) record.InvoiceType = extractInvoiceType(items);
  const auto lines = groupLines(items, kBaselineTolerance);

  // A number from the QR code is authoritative for number, date and code.
  if (record.QrInvoiceNumber.empty()) {
    if (record.InvoiceNumber.empty()) record.InvoiceNumber = firstAfterLabel(lines, "发票号码");
    if (record.InvoiceDate.empty()) {
      const std::string d = normalizeInvoiceDate(firstAfterLabel(lines, "开票日期"));
      if (matches(d, patterns().isoDate)) {
        record.InvoiceDate = d;
      } else if (std::string unique = findUniqueInvoiceDate(items); !unique.empty()) {
        record.InvoiceDate = std::move(unique);
      }
    }
    if (record.InvoiceCode.empty()) record.InvoiceCode = firstAfterLabel(lines, "发票代码");
    if (record.InvoiceNumber.empty()) record.InvoiceNumber = findUniqueInvoiceNumber(items);
  }

  // Two companies starting at the same x sit in one column: buyer above, seller below.
  const auto companies = collectOrderedCompanies(items);
  if (companies.size() >= 2 && companies[0].x == companies[1].x) {
    record.BuyerName = companies[0].str;
    record.SellerName = companies[1].str;
    const auto ids = collectOrderedTaxIDs(items);
    if (ids.size() >= 2) {
      record.BuyerTaxID = ids[0];
      record.SellerTaxID = ids[1];
    }
  } else {
    // Two party boxes, each known by its own labels wherever it stands (older invoices put the
    // seller's below the items on the left): the buyer's comes first in reading order.
    if (const auto names = nameLabels(items); names.size() == 2) {
      if (record.BuyerName.empty()) record.BuyerName = afterLabel(rowFrom(items, *names[0].piece, halfWidth), names[0].word);
      if (record.SellerName.empty()) record.SellerName = afterLabel(rowFrom(items, *names[1].piece, halfWidth), names[1].word);
    }
    if (record.BuyerName.empty()) record.BuyerName = extractBuyerName(items, halfWidth);
    if (record.SellerName.empty()) record.SellerName = extractSellerName(items, halfWidth);
    if (const auto labels = taxLabels(items); labels.size() == 2) {
      if (record.BuyerTaxID.empty()) record.BuyerTaxID = taxIdBeside(items, *labels[0], halfWidth);
      if (record.SellerTaxID.empty()) record.SellerTaxID = taxIdBeside(items, *labels[1], halfWidth);
    } else {
      if (record.BuyerTaxID.empty()) record.BuyerTaxID = findTaxID(items, true, halfWidth);
      if (record.SellerTaxID.empty()) record.SellerTaxID = findTaxID(items, false, halfWidth);
    }
  }

  if (record.Issuer.empty()) record.Issuer = firstAfterLabel(lines, "开票人");
  if (record.ProjectName.empty()) {
    std::string p = extractProjectName(items);
    if (!p.empty() && isCleanText(p)) record.ProjectName = std::move(p);
  }
  extractAmounts(lines, items, record);
  return {};
}

}  // namespace ivbk::parser
