#include "parser/pdftext.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <re2/re2.h>

#include "common/text.h"
#include "parser/ticket.h"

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

// Labels that issuers letter-space so widely that their characters fall into pieces of their
// own (名 … 称：, 合 … 计); the pieces of one line that spell one of them are read as one.
constexpr std::string_view kSpacedLabels[] = {
    "名称", "纳税人识别号", "统一社会信用代码", "统一社会信用代码/纳税人识别号", "地址、电话", "地址电话",
    "开户行及账号", "开户银行及账号", "合计", "价税合计", "发票代码", "发票号码", "开票日期", "校验码",
    "机器编号", "开票人", "收款人", "复核",
};

// Printed words of the form that are never a party's name, nor is any piece of them: what a
// broken text layer leaves of a label (验码 of 校验码) must not pass for a name.
constexpr std::string_view kFormWords[] = {
    "校验码", "机器编号", "密码区", "购买方信息", "销售方信息", "货物或应税劳务、服务名称", "税率/征收率",
    "价税合计（大写）", "价税合计(大写)", "销售方（章）", "地址、电话", "开户行及账号", "开户银行及账号",
    "统一社会信用代码/纳税人识别号", "纳税人识别号", "项目名称", "规格型号", "单位", "数量", "单价", "金额",
    "税额", "发票代码", "发票号码", "开票日期", "开票人", "收款人", "复核", "备注", "合计", "小写", "大写",
    "出行人", "有效身份证件号", "出行日期", "出发地", "到达地", "交通工具类型", "下载次数", "旅客运输服务",
};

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

bool matches(std::string_view text, const RE2& re) { return RE2::PartialMatch(text, re); }

bool onSide(const textItem& it, bool buyer, double halfWidth) {
  return buyer ? it.x < halfWidth : it.x >= halfWidth;
}

bool hasTaxLabel(std::string_view text) {
  return text.contains("统一社会信用代码") || text.contains("纳税人识别号");
}

bool sameBaseline(const textItem& a, const textItem& b) { return std::abs(a.y - b.y) <= kBaselineTolerance; }

// A label or an item-table header is never a party's name.
bool isLabelOrHeader(std::string_view text) {
  const std::string t = trim(text);
  return isLabel(t) || std::find(std::begin(kTableHeaders), std::end(kTableHeaders), t) != std::end(kTableHeaders);
}

// Bank details sit to the right of 开户行及账号 (or 开户银行, 银行账号) on their line, phone numbers
// to the right of 地址、电话; their digits are no tax ID.
bool onAddressOrBankLine(const std::vector<textItem>& items, const textItem& piece) {
  return std::any_of(items.begin(), items.end(), [&](const textItem& o) {
    return o.x < piece.x && sameBaseline(o, piece) &&
           (o.str.contains("账号") || o.str.contains("帐号") || o.str.contains("开户行") ||
            o.str.contains("开户银行") || o.str.contains("地址") || o.str.contains("电话"));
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

// Whether a piece holds a party box's name label: "名称：" (or "名称:") at its start or after a
// party word (销售方名称：), or "名称" alone. A remark's "代开企业名称:" names no party box.
bool isNameLabelPiece(std::string_view text) {
  const std::string t = trim(text);
  if (t == "名称") return true;
  size_t at = t.find("名称：");
  if (at == std::string::npos) at = t.find("名称:");
  if (at == std::string::npos) return false;
  const std::string_view before = std::string_view(t).substr(0, at);
  return before.empty() || before == "购买方" || before == "销售方" || before == "购方" || before == "销方";
}

// Name labels in reading order: "名称：" (or "名称:") inside a piece, or a piece that is "名称"
// alone (its colon lost, or set in the next cell).
std::vector<NameLabel> nameLabels(const std::vector<textItem>& items) {
  std::vector<NameLabel> out;
  for (const auto& it : items) {
    if (isNameLabelPiece(it.str)) {
      out.push_back({&it, "名称"});
    }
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

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Taxpayer IDs come in four shapes: 15 letters and digits (the old registration number), 17
// digits (an old 15-digit identity card number and two more), 18 letters and digits (the unified
// social credit code, or an identity card number), 20 (an identity card number and two more).
// Any other run is something else, or an ID that lost a character to a broken text layer.
bool hasTaxIdShape(std::string_view run) {
  const size_t n = run.size();
  if (n == 17) return std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
  return n == 15 || n == 18 || n == 20;
}

// Whether an 18-character ID carries a right check character: a unified social credit code
// (weights 3^i mod 31 over its alphabet) or an identity card number (weights 2^(17-i) mod 11).
bool hasValidCheck(std::string_view id) {
  if (id.size() != 18) return false;
  constexpr std::string_view kCodeChars = "0123456789ABCDEFGHJKLMNPQRTUWXY";
  int sum = 0, weight = 1;
  bool code = true;
  for (size_t i = 0; i < 17 && code; ++i, weight = weight * 3 % 31) {
    const size_t v = kCodeChars.find(id[i]);
    code = v != std::string_view::npos;
    sum += static_cast<int>(v) * weight;
  }
  if (code && id[17] == kCodeChars[(31 - sum % 31) % 31]) return true;
  sum = 0;
  weight = 1;
  for (size_t i = 17; i-- > 0;) {
    weight = weight * 2 % 11;
    if (id[i] < '0' || id[i] > '9') return false;
    sum += (id[i] - '0') * weight;
  }
  return id[17] == "10X98765432"[sum % 11];
}

bool isJoinable(char32_t c) {
  return isHan(c) || c == U':' || c == U'：' || c == U'、' || c == U'/' || c == U'（' || c == U'）' || c == U'(' ||
         c == U')';
}

// The text without the white space that letter-spaces Chinese: a run of blanks (U+3000 and the
// like) between two Han characters, colons or brackets goes; blanks between words stay.
std::string withoutLetterSpacing(std::string_view text) {
  std::u32string cps;
  for (size_t i = 0; i < text.size();) cps.push_back(decodeUtf8(text, i));
  std::string out;
  bool removed = false;
  for (size_t i = 0; i < cps.size();) {
    if (!isUnicodeSpace(cps[i])) {
      appendUtf8(out, cps[i++]);
      continue;
    }
    size_t end = i;
    while (end < cps.size() && isUnicodeSpace(cps[end])) ++end;
    const bool between = i > 0 && end < cps.size() && isJoinable(cps[i - 1]) && isJoinable(cps[end]);
    if (between) {
      removed = true;
    } else {
      for (size_t k = i; k < end; ++k) appendUtf8(out, cps[k]);
    }
    i = end;
  }
  // Text without such blanks stays byte for byte as it was.
  return removed ? out : std::string(text);
}

// Blocks an invoice is printed in: Latin-1 (¥, ·), general punctuation, letterlike signs and
// arrows and mathematical operators (⊗), CJK symbols and punctuation, the common CJK
// ideographs, full-width forms.
bool isPrintedBlock(char32_t c) {
  return (c >= 0xA0 && c <= 0xFF) || (c >= 0x2000 && c <= 0x22FF) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool isPrivateUse(char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

bool startsWithColon(std::string_view s) { return s.starts_with(":") || s.starts_with("："); }

// Whether text is one of the spaced labels, or one followed by a colon (and its value).
bool isWholeLabel(std::string_view text) {
  return std::any_of(std::begin(kSpacedLabels), std::end(kSpacedLabels), [&](std::string_view w) {
    return text == w || (text.starts_with(w) && startsWithColon(text.substr(w.size())));
  });
}

bool isExactLabel(std::string_view text) {
  return std::find(std::begin(kSpacedLabels), std::end(kSpacedLabels), text) != std::end(kSpacedLabels);
}

// Whether text is the beginning of a spaced label, short of its end.
bool isLabelStart(std::string_view text) {
  return std::any_of(std::begin(kSpacedLabels), std::end(kSpacedLabels),
                     [&](std::string_view w) { return w.size() > text.size() && w.starts_with(text); });
}

// Joins the pieces of each line that together spell a label (名 | 称：, 纳 | 税 | … | 号：,
// 名称 | ：某某公司). A piece continues the label begun by the pieces before it when it spells
// more of it, or when it adds the colon (and the value after it) to a complete one. The joined
// piece takes the place and position of its first piece.
std::vector<textItem> joinSpacedLabels(std::vector<textItem> items) {
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return items[a].y != items[b].y ? items[a].y > items[b].y : items[a].x < items[b].x;
  });
  std::vector<bool> gone(items.size(), false);
  for (size_t start = 0; start < order.size();) {
    // One line, as groupLines makes it: the pieces within the tolerance of its first piece.
    size_t end = start + 1;
    while (end < order.size() && std::abs(items[order[start]].y - items[order[end]].y) <= kBaselineTolerance) ++end;
    std::vector<size_t> line(order.begin() + static_cast<ptrdiff_t>(start),
                             order.begin() + static_cast<ptrdiff_t>(end));
    std::stable_sort(line.begin(), line.end(), [&](size_t a, size_t b) { return items[a].x < items[b].x; });
    for (size_t i = 0; i < line.size();) {
      std::string sofar = trim(items[line[i]].str);
      size_t last = i;  // the last piece up to which the pieces spell a whole label
      for (size_t j = i + 1; j < line.size() && !sofar.empty(); ++j) {
        const std::string next = trim(items[line[j]].str);
        const std::string joined = sofar + next;
        const bool spellsMore = isLabelStart(sofar) && (isLabelStart(joined) || isWholeLabel(joined));
        const bool addsColon = isExactLabel(sofar) && startsWithColon(next);
        if (!spellsMore && !addsColon) break;
        sofar = joined;
        if (isWholeLabel(sofar)) last = j;
      }
      if (last > i) {
        std::string merged;
        for (size_t k = i; k <= last; ++k) {
          merged += trim(items[line[k]].str);
          if (k > i) gone[line[k]] = true;
        }
        items[line[i]].str = std::move(merged);
      }
      i = last + 1;
    }
    start = end;
  }
  std::vector<textItem> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (!gone[i]) out.push_back(std::move(items[i]));
  }
  return out;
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

bool isIdSeparator(char32_t c) { return c == U':' || c == U'：' || c == U'/' || isUnicodeSpace(c); }

// The ID that begins inside its label's piece: some layouts start it over the label's colon,
// so that its first characters sort into the label (纳税人识别号9：1440…). Its letters and
// digits after the label word, past colons and blanks, joined with the run that begins the
// next pieces while it is short of an ID; "" unless that has the shape of a taxpayer ID.
std::string idOverLabel(const std::vector<textItem>& row) {
  const std::string_view text = row.front().str;
  size_t end = std::string_view::npos;
  for (std::string_view word : {"纳税人识别号", "统一社会信用代码"}) {
    const size_t at = text.rfind(word);
    if (at != std::string_view::npos && (end == std::string_view::npos || at + word.size() > end)) end = at + word.size();
  }
  if (end == std::string_view::npos) return "";
  std::string id;
  for (size_t i = end; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    if (c < 0x80 && isAsciiAlnum(static_cast<char>(c))) {
      id += static_cast<char>(c);
    } else if (!isIdSeparator(c)) {
      break;  // the next value
    }
  }
  if (id.empty()) return "";
  for (size_t i = 1; i < row.size() && !hasTaxIdShape(id) && !isLabel(row[i].str); ++i) {
    const std::string next = trim(row[i].str);
    size_t n = 0;
    while (n < next.size() && isAsciiAlnum(next[n])) ++n;
    if (n == 0) break;
    id += next.substr(0, n);
    if (n < next.size()) break;
  }
  return hasTaxIdShape(id) ? id : "";
}

// With labels the text layer carries broken (a font without its character map), the IDs are
// known by their shape and place: pieces that are whole IDs with a right check character,
// each right beside a garbled piece (its label) on its baseline, in reading order.
std::vector<std::string> idsBesideGarbledLabels(const std::vector<textItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) {
    const std::string t = trim(it.str);
    if (!hasValidCheck(t) || taxIdRun(t) != t) continue;
    const textItem* left = nullptr;
    for (const auto& o : items) {
      if (o.x < it.x && sameBaseline(o, it) && (left == nullptr || o.x > left->x)) left = &o;
    }
    if (left != nullptr && isGarbled(left->str)) out.push_back(t);
  }
  return out;
}

// The first ID-like run in a tax-ID label's piece or in the pieces after it in its box, up to
// the next label; "" for a box whose ID is left blank (a private buyer).
std::string taxIdBeside(const std::vector<textItem>& items, const textItem& label, double halfWidth) {
  const auto row = rowFrom(items, label, halfWidth);
  if (std::string id = idOverLabel(row); !id.empty()) return id;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0 && isLabel(row[i].str)) break;
    if (std::string run = taxIdRun(row[i].str); !run.empty()) return run;
  }
  return "";
}

std::string extractName(const std::vector<textItem>& items, bool buyer, double halfWidth) {
  for (const auto& it : items) {
    if (!isNameLabelPiece(it.str) || trim(it.str) == "名称" || !onSide(it, buyer, halfWidth)) continue;
    std::string v = extractLabelValue(it.str, "名称");
    if (isPlausibleName(v)) return v;
  }
  return findCompany(items, buyer, halfWidth);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isInvoiceNumberShape(std::string_view number, std::string_view code) {
  if (!allDigits(number)) return false;
  if (number.size() == 20) return true;
  return number.size() == 8 && allDigits(code) && (code.size() == 10 || code.size() == 12);
}

bool hasInvoiceSignal(const InvoiceData& record) {
  return !record.QrRawText.empty() || !record.InvoiceType.empty() ||
         isInvoiceNumberShape(record.InvoiceNumber, record.InvoiceCode);
}

std::vector<textItem> normaliseTextItems(const std::vector<textItem>& items) {
  std::vector<textItem> out = items;
  for (auto& it : out) it.str = withoutLetterSpacing(it.str);
  return joinSpacedLabels(std::move(out));
}

bool isGarbled(std::string_view text) {
  size_t foreign = 0, nonAscii = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    if (c < 0x80) continue;
    if (isPrivateUse(c)) return true;
    ++nonAscii;
    if (!isPrintedBlock(c)) ++foreign;
  }
  // A rare character in a name is no sign of a broken map; a piece made of them is.
  return foreign > 0 && 2 * foreign >= nonAscii;
}

bool isPlausibleName(std::string_view name) {
  const std::string n = trim(name);
  if (n.empty() || startsWithColon(n) || n.ends_with(":") || n.ends_with("：") || !isCleanText(n) || isGarbled(n)) {
    return false;
  }
  auto within = [&](std::string_view w) { return w.contains(n); };
  return std::none_of(std::begin(kFormWords), std::end(kFormWords), within) &&
         std::none_of(std::begin(kLabelWords), std::end(kLabelWords), within) &&
         std::none_of(std::begin(kSpacedLabels), std::end(kSpacedLabels), within);
}

std::string taxIdRun(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (!isAsciiAlnum(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isAsciiAlnum(text[end])) ++end;
    if (hasTaxIdShape(text.substr(i, end - i))) return std::string(text.substr(i, end - i));
    i = end;
  }
  return "";
}

bool isLabel(std::string_view text) {
  return std::any_of(std::begin(kLabelWords), std::end(kLabelWords),
                     [&](std::string_view w) { return text.contains(w); });
}

std::string extractInvoiceType(const std::vector<textItem>& items) {
  std::vector<const textItem*> order;
  for (const auto& it : items) order.push_back(&it);
  std::stable_sort(order.begin(), order.end(), [](const textItem* a, const textItem* b) {
    return a->y != b->y ? a->y > b->y : a->x < b->x;
  });
  // A sentence ("支持电子发票的阅读，…") is no title, even near the top of a page.
  std::string title;
  for (size_t i = 0; i < order.size() && i < 20; ++i) {
    if (!order[i]->str.contains("，") && !order[i]->str.contains("。")) title += order[i]->str;
  }
  for (const auto& t : patterns().types) {
    if (matches(title, t.re)) return t.name;
  }
  return "";
}

std::string afterLabel(const std::vector<textItem>& line, std::string_view label) {
  const auto found = std::find_if(line.begin(), line.end(), [&](const textItem& it) { return it.str.contains(label); });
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
      if (!matches(it.str, *re) || it.str.contains("*") || !onSide(it, buyer, halfWidth)) continue;
      const bool excluded = isLabelOrHeader(it.str) || !isPlausibleName(it.str) ||
                            std::any_of(std::begin(kCompanyExclusions), std::end(kCompanyExclusions),
                                        [&](std::string_view w) { return it.str.contains(w); });
      if (!excluded) return it.str;
    }
  }
  return "";
}

std::string findTaxID(const std::vector<textItem>& items, bool buyer, double halfWidth) {
  // The label's own piece, then pieces to the right of a label on its line, then any piece.
  for (const auto& it : items) {
    if (!hasTaxLabel(it.str) || !onSide(it, buyer, halfWidth)) continue;
    if (std::string id = idOverLabel(rowFrom(items, it, halfWidth)); !id.empty()) return id;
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
    if (!onSide(it, buyer, halfWidth) || onAddressOrBankLine(items, it)) continue;
    std::string run = taxIdRun(it.str);
    if (!run.empty()) return run;
  }
  return "";
}

std::vector<textItem> collectOrderedCompanies(const std::vector<textItem>& items) {
  std::vector<textItem> out;
  for (const auto& it : items) {
    const std::string t = trim(it.str);
    // A name after its label in one piece (名称:某某公司) is read from the party boxes instead.
    if (t.empty() || t.contains("*") || t.contains("发票") || !matches(t, patterns().companySuffix) ||
        isLabel(t) || !isPlausibleName(t)) {
      continue;
    }
    out.push_back(it);
  }
  return out;
}

std::vector<std::string> collectOrderedTaxIDs(const std::vector<textItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) {
    std::string t = trim(it.str);
    if (!t.empty() && taxIdRun(t) == t && !matches(t, patterns().twentyDigits) && !onAddressOrBankLine(items, it)) {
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
  if (page.items.empty()) return fail("PDF 无可提取文本");
  const std::vector<textItem> items = normaliseTextItems(page.items);
  const double halfWidth = page.pageWidth * 0.5;
  // Railway e-tickets and air itineraries have a face of their own: a trip, no seller.
  TicketKind ticket = ticketKindOfCode(record.QrInvoiceType);
  if (ticket == TicketKind::None) ticket = ticketKindOfText(items);
  if (ticket != TicketKind::None) {
    parseTicketText(ticket, items, record);
    return {};
  }

  const auto lines = groupLines(items, kBaselineTolerance);

  // A page is read as an invoice only when something says it is one: a QR payload read
  // before, an invoice title, or an invoice number of a valid shape beside its label. A toll
  // statement or a product brief has party-like names and figures, but they are no invoice's.
  const std::string title = extractInvoiceType(items);
  // An invoice number is digits only: 8 (with its code) or 20.
  std::string labelledNumber = firstAfterLabel(lines, "发票号码");
  if (!allDigits(labelledNumber) || (labelledNumber.size() != 8 && labelledNumber.size() != 20)) labelledNumber.clear();
  const std::string labelledCode = firstAfterLabel(lines, "发票代码");
  if (!hasInvoiceSignal(record) && title.empty() && !isInvoiceNumberShape(labelledNumber, labelledCode)) {
    return fail(std::string(kNoInvoiceOnPage));
  }

  if (record.InvoiceType.empty()) record.InvoiceType = title;

  // A number from the QR code is authoritative for number, date and code.
  if (record.QrInvoiceNumber.empty()) {
    if (record.InvoiceNumber.empty()) record.InvoiceNumber = labelledNumber;
    if (record.InvoiceDate.empty()) {
      const std::string d = normalizeInvoiceDate(firstAfterLabel(lines, "开票日期"));
      if (matches(d, patterns().isoDate)) {
        record.InvoiceDate = d;
      } else if (std::string unique = findUniqueInvoiceDate(items); !unique.empty()) {
        record.InvoiceDate = std::move(unique);
      }
    }
    if (record.InvoiceCode.empty()) record.InvoiceCode = labelledCode;
    if (record.InvoiceNumber.empty()) record.InvoiceNumber = findUniqueInvoiceNumber(items);
  }

  // Two companies starting at the same x sit in one column: buyer above, seller below.
  const auto companies = collectOrderedCompanies(items);
  const auto idLabels = taxLabels(items);
  if (companies.size() >= 2 && companies[0].x == companies[1].x) {
    record.BuyerName = companies[0].str;
    record.SellerName = companies[1].str;
    if (idLabels.size() == 2) {
      // Each ID beside its own label: the column also holds phone and account numbers.
      if (std::string id = taxIdBeside(items, *idLabels[0], halfWidth); !id.empty()) record.BuyerTaxID = std::move(id);
      if (std::string id = taxIdBeside(items, *idLabels[1], halfWidth); !id.empty()) record.SellerTaxID = std::move(id);
    } else if (const auto ids = collectOrderedTaxIDs(items); ids.size() >= 2) {
      record.BuyerTaxID = ids[0];
      record.SellerTaxID = ids[1];
    }
  } else {
    // Two party boxes, each known by its own labels wherever it stands (older invoices put the
    // seller's below the items on the left): the buyer's comes first in reading order.
    if (const auto names = nameLabels(items); names.size() == 2) {
      const auto nameAt = [&](const NameLabel& l) {
        std::string v = afterLabel(rowFrom(items, *l.piece, halfWidth), l.word);
        return isPlausibleName(v) ? v : std::string();
      };
      if (record.BuyerName.empty()) record.BuyerName = nameAt(names[0]);
      if (record.SellerName.empty()) record.SellerName = nameAt(names[1]);
    }
    if (record.BuyerName.empty()) record.BuyerName = extractBuyerName(items, halfWidth);
    if (record.SellerName.empty()) record.SellerName = extractSellerName(items, halfWidth);
    if (const auto ids = idLabels.empty() ? idsBesideGarbledLabels(items) : std::vector<std::string>{};
        ids.size() == 2) {
      if (record.BuyerTaxID.empty()) record.BuyerTaxID = ids[0];
      if (record.SellerTaxID.empty()) record.SellerTaxID = ids[1];
    } else if (idLabels.size() == 2) {
      if (record.BuyerTaxID.empty()) record.BuyerTaxID = taxIdBeside(items, *idLabels[0], halfWidth);
      if (record.SellerTaxID.empty()) record.SellerTaxID = taxIdBeside(items, *idLabels[1], halfWidth);
    } else {
      if (record.BuyerTaxID.empty()) record.BuyerTaxID = findTaxID(items, true, halfWidth);
      if (record.SellerTaxID.empty()) record.SellerTaxID = findTaxID(items, false, halfWidth);
    }
  }

  // The invoice's own number is never a party's tax ID, however much a 20-digit number
  // looks like one.
  for (std::string* id : {&record.BuyerTaxID, &record.SellerTaxID}) {
    if (!id->empty() && (*id == record.InvoiceNumber || *id == record.QrInvoiceNumber)) id->clear();
  }
  if (record.Issuer.empty()) record.Issuer = firstAfterLabel(lines, "开票人");
  if (record.ProjectName.empty()) {
    std::string p = extractProjectName(items);
    if (!p.empty() && isCleanText(p) && !isGarbled(p)) record.ProjectName = std::move(p);
  }
  extractAmounts(lines, items, record);
  return {};
}

}  // namespace ivbk::parser
