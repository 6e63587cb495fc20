#include "parser/ticket.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <re2/re2.h>

#include "common/numbers.h"
#include "common/text.h"
#include "parser/amount.h"
#include "parser/xml.h"

namespace ivbk::parser {

namespace {

using U32 = std::u32string;

U32 decode(std::string_view s) {
  U32 out;
  for (size_t i = 0; i < s.size();) out.push_back(decodeUtf8(s, i));
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// The stamp over a ticket's title is drawn as text: its characters fall between those of
// the title and of the line below in reading order. A label is found with up to this many
// Han characters between any two of its own.
constexpr size_t kStampGap = 3;

// Where the label ends in text (the index after its last character), searching from `from`;
// npos when it is not there.
size_t findLoose(const U32& text, std::u32string_view label, size_t from = 0) {
  if (label.empty()) return U32::npos;
  for (size_t start = text.find(label[0], from); start != U32::npos; start = text.find(label[0], start + 1)) {
    size_t at = start + 1;
    size_t k = 1;
    for (; k < label.size(); ++k) {
      size_t gap = 0;
      while (at < text.size() && text[at] != label[k] && gap < kStampGap && isHan(text[at])) {
        ++at;
        ++gap;
      }
      if (at >= text.size() || text[at] != label[k]) break;
      ++at;
    }
    if (k == label.size()) return at;
  }
  return U32::npos;
}

// Skips what may stand between a label and its value: colons, blanks, yuan signs, and a few
// stray Han characters of the stamp.
size_t skipToValue(const U32& text, size_t at) {
  size_t han = 0;
  while (at < text.size()) {
    const char32_t c = text[at];
    if (c == ':' || c == U'：' || isUnicodeSpace(c) || c == U'¥' || c == U'￥') {
      ++at;
    } else if (isHan(c) && han < kStampGap) {
      ++at;
      ++han;
    } else {
      break;
    }
  }
  return at;
}

// Up to `most` digits from at, stray Han characters of the stamp between them passed over
// (a label's four characters are not).
std::string digitsFrom(const U32& text, size_t at, size_t most = 25) {
  std::string out;
  at = skipToValue(text, at);
  size_t han = 0;
  while (at < text.size() && out.size() < most) {
    const char32_t c = text[at];
    if (isDigit(c)) {
      out += static_cast<char>(c);
      han = 0;
    } else if (isHan(c) && han < kStampGap - 1) {
      ++han;
    } else {
      break;
    }
    ++at;
  }
  return out;
}

std::string digitsAfter(const U32& text, std::u32string_view label, size_t most = 25) {
  const size_t at = findLoose(text, label);
  return at == U32::npos ? std::string() : digitsFrom(text, at, most);
}

// "2025年03月03日", "2025-03-03" or "2025/3/3" at the start of text → "2025-03-03"; "" otherwise.
std::string leadingDate(const U32& text, size_t at) {
  // Stamp characters other than the date's own are dropped first.
  U32 kept;
  for (size_t i = at; i < text.size() && kept.size() < 16; ++i) {
    const char32_t c = text[i];
    if (isHan(c) && c != U'年' && c != U'月' && c != U'日') continue;
    kept.push_back(c);
  }
  static const RE2 date(R"(^(\d{4})[年/-](\d{1,2})[月/-](\d{1,2}))");
  std::string y, m, d;
  if (!RE2::PartialMatch(encode(kept), date, &y, &m, &d)) return "";
  auto two = [](const std::string& v) { return v.size() == 1 ? "0" + v : v; };
  return y + "-" + two(m) + "-" + two(d);
}

std::string dateAfter(const U32& text, std::u32string_view label) {
  const size_t at = findLoose(text, label);
  return at == U32::npos ? std::string() : leadingDate(text, skipToValue(text, at));
}

std::optional<double> moneyOf(std::string_view value) {
  std::string t;
  for (char c : value) {
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') t += c;
  }
  if (t.empty()) return std::nullopt;
  return parseDecimal(t);
}

// The amount after a label in text ("票价:￥86.50").
std::optional<double> moneyAfter(const U32& text, std::u32string_view label) {
  const size_t at = findLoose(text, label);
  if (at == U32::npos) return std::nullopt;
  size_t i = skipToValue(text, at);
  // The page's text runs on without blanks: the figure ends two places after its point,
  // before whatever digits follow it (the passenger's ID on a railway ticket).
  U32 number;
  size_t decimals = 0;
  bool point = false;
  for (; i < text.size() && (!point || decimals < 2); ++i) {
    const char32_t c = text[i];
    if (isDigit(c)) {
      number.push_back(c);
      if (point) ++decimals;
    } else if (c == '.' && !point && !number.empty()) {
      number.push_back(c);
      point = true;
    } else if (c != ',') {
      break;
    }
  }
  return number.empty() ? std::nullopt : parseDecimal(encode(number));
}

double round2(double v) { return std::round(v * 100.0) / 100.0; }

void fill(std::string& field, std::string value) {
  if (field.empty() && !value.empty()) field = std::move(value);
}
void fill(std::optional<double>& field, std::optional<double> value) {
  if (!field && value) field = value;
}

// The whole page as one text in reading order, without blanks.
U32 pageText(const std::vector<textItem>& items) {
  U32 out;
  for (const textItem& it : items) {
    for (char32_t c : decode(it.str)) {
      if (!isUnicodeSpace(c)) out.push_back(c);
    }
  }
  return out;
}

bool matches(std::string_view text, const RE2& re) { return RE2::FullMatch(text, re); }

bool sameLine(const textItem& a, const textItem& b) { return std::abs(a.y - b.y) <= kBaselineTolerance; }

// The value of a label in the pieces of its line (the rest of the label's piece, else the next
// pieces), searched over every line.
std::string lineValue(const std::vector<textLine>& lines, std::string_view label) {
  for (const textLine& line : lines) {
    std::string v = afterLabel(line.items, label);
    if (!v.empty()) return v;
  }
  return "";
}

std::string taxIdOf(std::string_view value) {
  static const RE2 id(R"([0-9A-Z]{15,20})");
  std::string t = trim(value);
  return matches(t, id) ? t : std::string();
}

// ---- Railway e-tickets ----

void railwayText(const std::vector<textItem>& items, const std::vector<textLine>& lines, InvoiceData& r) {
  const U32 text = pageText(items);
  size_t issueDateAt = U32::npos;
  if (r.QrInvoiceNumber.empty()) {
    std::string number = digitsAfter(text, U"发票号码", 20);
    if (number.size() == 20) fill(r.InvoiceNumber, std::move(number));
    fill(r.InvoiceDate, dateAfter(text, U"开票日期"));
  }
  if (const size_t at = findLoose(text, U"开票日期"); at != U32::npos) issueDateAt = skipToValue(text, at);

  // The route: the train number between the two stations (each perhaps with a small 站 of
  // its own beside it); the stations' pinyin below is not Han.
  static const RE2 train(R"([GDCZTKYLS]\d{1,4})");
  static const RE2 station(R"(\p{Han}{2,10}?站?)");
  const auto trainPiece = std::find_if(items.begin(), items.end(), [](const textItem& it) { return matches(trim(it.str), train); });
  if (trainPiece != items.end()) {
    fill(r.TripNumber, trim(trainPiece->str));
    const textItem* before = nullptr;
    const textItem* after = nullptr;
    for (const textItem& it : items) {
      const std::string t = trim(it.str);
      if (std::abs(it.y - trainPiece->y) > 20 || t == "站" || !matches(t, station) || isLabel(t)) continue;
      if (it.x < trainPiece->x && (before == nullptr || it.x > before->x)) before = &it;
      if (it.x > trainPiece->x && (after == nullptr || it.x < after->x)) after = &it;
    }
    auto name = [](const textItem* it) {
      std::string t = trim(it->str);
      if (t.ends_with("站")) t.resize(t.size() - std::string_view("站").size());
      return t;
    };
    if (before != nullptr) fill(r.DeparturePlace, name(before));
    if (after != nullptr) fill(r.ArrivalPlace, name(after));
  }

  // The travel date is the date that is not the issue date.
  for (size_t i = 0; i + 4 < text.size(); ++i) {
    if (!isDigit(text[i]) || (i > 0 && isDigit(text[i - 1])) || i == issueDateAt) continue;
    if (std::string d = leadingDate(text, i); !d.empty()) {
      fill(r.TravelDate, std::move(d));
      break;
    }
  }
  static const RE2 time(R"((\d{1,2}):(\d{2})开)");
  static const RE2 seat(R"((?:\p{Han}{1,4}座|\p{Han}{1,4}[卧铺]))");
  static const RE2 maskedId(R"(\d{4,14}\*{2,}\d{2,}[\dXx]?)");
  for (const textItem& it : items) {
    const std::string t = trim(it.str);
    std::string h, m;
    if (RE2::PartialMatch(t, time, &h, &m)) fill(r.DepartureTime, (h.size() == 1 ? "0" + h : h) + ":" + m);
    if (matches(t, seat) && !t.contains("车")) fill(r.SeatClass, t);
    if (matches(t, maskedId) && r.PassengerIdNumber.empty()) {
      r.PassengerIdNumber = t;
      // The passenger's name follows the ID on its line.
      for (const textItem& o : items) {
        if (o.x > it.x && sameLine(o, it) && !isLabel(o.str)) {
          fill(r.PassengerName, trim(o.str));
          break;
        }
      }
    }
  }
  fill(r.TotalAmount, moneyAfter(text, U"票价"));
  fill(r.ETicketNumber, digitsAfter(text, U"电子客票号"));
  fill(r.BuyerName, lineValue(lines, "购买方名称"));
  fill(r.BuyerTaxID, taxIdOf(lineValue(lines, "统一社会信用代码")));
}

// ---- Air itineraries ----

std::string bare(std::string_view s) {
  std::string t = trim(s);
  while (t.ends_with(":")) t.pop_back();
  if (t.ends_with("：")) t.resize(t.size() - std::string_view("：").size());
  return trim(t);
}

const textItem* header(const std::vector<textItem>& items, std::string_view label) {
  for (const textItem& it : items) {
    if (bare(it.str) == label) return &it;
  }
  return nullptr;
}

// The pieces of a table column: below its header, above `stop` (a y; 0 for the page's foot),
// within a column's reach of the header's x, top to bottom.
std::vector<const textItem*> column(const std::vector<textItem>& items, const textItem& head, double stop) {
  constexpr double kReach = 30;  // points
  std::vector<const textItem*> out;
  for (const textItem& it : items) {
    if (it.y < head.y - kBaselineTolerance && it.y > stop && std::abs(it.x - head.x) <= kReach) out.push_back(&it);
  }
  return out;
}

// The amounts of an itinerary stand in a row of values under a row of labels. A label piece
// may hold several labels run together ("增值税税率增值税税额"), a value piece only a part of its
// value ("CNY" and "477.06" apart), and the values stand right-aligned, off their labels' x.
// So the row of labels is split into its labels and the row of values glued into its values,
// and the two are paired in order; when they do not pair up, each label takes the value
// nearest below its x.
constexpr std::string_view kAmountLabels[] = {"票价",     "燃油附加费", "增值税税率", "增值税税额", "民航发展基金",
                                              "其他税费", "合计",       "保险费"};

struct AmountRow {
  std::vector<std::pair<std::string, double>> labels;  // label and its piece's x, left to right
  std::vector<std::pair<std::string, double>> values;  // value text and its x, left to right
  double y = 0;                                        // the labels' baseline
};

// The labels in a piece: the known ones it is made of, or the piece as one label.
std::vector<std::string> splitLabels(std::string_view piece) {
  std::vector<std::string> out;
  std::string_view rest = piece;
  while (!rest.empty()) {
    const auto known = std::find_if(std::begin(kAmountLabels), std::end(kAmountLabels),
                                    [&](std::string_view l) { return rest.starts_with(l); });
    if (known == std::end(kAmountLabels)) return {std::string(piece)};
    out.emplace_back(*known);
    rest.remove_prefix(known->size());
  }
  return out;
}

std::optional<AmountRow> amountRow(const std::vector<textItem>& items) {
  const auto fare = std::find_if(items.begin(), items.end(), [](const textItem& it) {
    const std::string t = bare(it.str);
    return t.starts_with("票价") && splitLabels(t).front() == "票价";
  });
  if (fare == items.end()) return std::nullopt;
  AmountRow row;
  row.y = fare->y;
  std::vector<const textItem*> heads, cells;
  double valuesY = -1;
  for (const textItem& it : items) {
    if (sameLine(it, *fare) && !bare(it.str).empty()) heads.push_back(&it);
    if (it.y < fare->y - kBaselineTolerance && it.y > fare->y - 40 && it.y > valuesY) valuesY = it.y;
  }
  for (const textItem& it : items) {
    if (valuesY >= 0 && std::abs(it.y - valuesY) <= kBaselineTolerance && !trim(it.str).empty()) cells.push_back(&it);
  }
  const auto byX = [](const textItem* a, const textItem* b) { return a->x < b->x; };
  std::sort(heads.begin(), heads.end(), byX);
  std::sort(cells.begin(), cells.end(), byX);
  for (const textItem* h : heads) {
    for (std::string& l : splitLabels(bare(h->str))) row.labels.emplace_back(std::move(l), h->x);
  }
  // A currency code or sign is glued to the figure after it.
  static const RE2 currency(R"(CNY|RMB|¥|￥)");
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string t = trim(cells[i]->str);
    const double x = cells[i]->x;
    if (matches(t, currency) && i + 1 < cells.size()) t += " " + trim(cells[++i]->str);
    row.values.emplace_back(std::move(t), x);
  }
  return row;
}

// A labelled amount: in the row of amounts, else on the label's own line ("票价：CNY 477.06").
std::optional<double> labelledMoney(const std::optional<AmountRow>& row, const std::vector<textLine>& lines,
                                    std::string_view label) {
  if (row) {
    const auto& [labels, values, y] = *row;
    const auto at = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.first == label; });
    if (at != labels.end() && !values.empty()) {
      if (labels.size() == values.size()) return moneyOf(values[static_cast<size_t>(at - labels.begin())].first);
      const auto nearest = std::min_element(values.begin(), values.end(), [&](const auto& a, const auto& b) {
        return std::abs(a.second - at->second) < std::abs(b.second - at->second);
      });
      return moneyOf(nearest->first);
    }
  }
  if (std::string v = lineValue(lines, std::string(label) + "："); !v.empty()) return moneyOf(v);
  if (std::string v = lineValue(lines, std::string(label) + ":"); !v.empty()) return moneyOf(v);
  return std::nullopt;
}

// The city of "自: 合肥 HFE": the Han characters after the colon (in its piece or the next).
std::string placeAfter(const std::vector<textItem>& items, const textItem& it, std::string_view mark) {
  std::string rest = trim(std::string_view(it.str).substr(mark.size()));
  rest = bare(rest.starts_with(":") ? rest.substr(1) : rest.starts_with("：") ? rest.substr(3) : rest);
  if (rest.empty()) {
    for (const textItem& o : items) {
      if (o.x > it.x && sameLine(o, it)) {
        rest = trim(o.str);
        break;
      }
    }
  }
  const U32 chars = decode(rest);
  U32 city;
  for (char32_t c : chars) {
    if (!isHan(c)) break;
    city.push_back(c);
  }
  return encode(city);
}

void airText(const std::vector<textItem>& items, const std::vector<textLine>& lines, InvoiceData& r) {
  const U32 text = pageText(items);
  if (r.QrInvoiceNumber.empty()) {
    // A fully digital invoice's number is 20 digits; anything else (a preview's placeholder)
    // is left to the QR code.
    if (std::string number = digitsAfter(text, U"发票号码", 20); number.size() == 20) {
      fill(r.InvoiceNumber, std::move(number));
    }
    std::string date = dateAfter(text, U"填开日期");
    fill(r.InvoiceDate, date.empty() ? dateAfter(text, U"开票日期") : date);
  }
  const auto amounts = amountRow(items);
  const double foot = amounts ? amounts->y + kBaselineTolerance : 0;

  for (auto [label, field] : {std::pair{"旅客姓名", &InvoiceData::PassengerName}, {"有效身份证件号码", &InvoiceData::PassengerIdNumber}}) {
    if (const textItem* head = header(items, label)) {
      const auto below = column(items, *head, head->y - 40);
      if (!below.empty()) fill(r.*field, trim(below.front()->str));
    }
  }
  // The segments: each "自" a departure and each "至" an arrival, in reading order.
  std::string from, to;
  for (const textItem& it : items) {
    const std::string t = trim(it.str);
    if (t.starts_with("自") && from.empty()) from = placeAfter(items, it, "自");
    if (t.starts_with("至")) {
      if (std::string p = placeAfter(items, it, "至"); !p.empty()) to = std::move(p);
    }
  }
  fill(r.DeparturePlace, from);
  fill(r.ArrivalPlace, to);

  static const RE2 flight(R"((?:[A-Z]{2}|[A-Z]\d|\d[A-Z])\d{1,4}[A-Z]?)");
  static const RE2 isoDate(R"(\d{4}-\d{2}-\d{2})");
  static const RE2 clock(R"(\d{2}:\d{2})");
  auto firstIn = [&](std::string_view label, const RE2* shape) -> std::vector<std::string> {
    std::vector<std::string> out;
    const textItem* head = header(items, label);
    if (head == nullptr) return out;
    for (const textItem* it : column(items, *head, foot)) {
      std::string t = trim(it->str);
      if (shape == nullptr ? !t.empty() && !isLabel(t) : matches(t, *shape)) out.push_back(std::move(t));
    }
    return out;
  };
  std::string flights;
  for (const std::string& f : firstIn("航班号", &flight)) {
    // A through flight keeps its number over both legs: given once.
    if (flights.empty() || !flights.ends_with(f)) flights += (flights.empty() ? "" : "/") + f;
  }
  fill(r.TripNumber, flights);
  if (auto dates = firstIn("日期", &isoDate); !dates.empty()) fill(r.TravelDate, dates.front());
  if (auto times = firstIn("时间", &clock); !times.empty()) fill(r.DepartureTime, times.front());
  if (auto seats = firstIn("座位等级", nullptr); !seats.empty()) fill(r.SeatClass, seats.front());

  // The VAT base is the fare and the fuel surcharge; the printed VAT is the deductible tax.
  const auto fare = labelledMoney(amounts, lines, "票价");
  const auto fuel = labelledMoney(amounts, lines, "燃油附加费");
  if (fare) fill(r.Amount, round2(*fare + fuel.value_or(0)));
  fill(r.TaxAmount, labelledMoney(amounts, lines, "增值税税额"));
  fill(r.TotalAmount, labelledMoney(amounts, lines, "合计"));
  fill(r.ETicketNumber, digitsAfter(text, U"电子客票号码"));
  fill(r.BuyerName, lineValue(lines, "购买方名称"));
  std::string id = taxIdOf(lineValue(lines, "纳税人识别号"));
  fill(r.BuyerTaxID, id.empty() ? taxIdOf(lineValue(lines, "统一社会信用代码")) : id);
}

// ---- XBRL ----

std::string fact(const pugi::xml_node& root, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (std::string v = xml::text(xml::find(root, n)); !v.empty()) return v;
  }
  return "";
}

std::string hhmm(std::string_view t) {
  static const RE2 re(R"((\d{1,2}):(\d{2}))");
  std::string h, m;
  if (!RE2::PartialMatch(t, re, &h, &m)) return "";
  return (h.size() == 1 ? "0" + h : h) + ":" + m;
}

std::string isoDateOf(std::string_view t) {
  static const RE2 re(R"((\d{4})\D?(\d{1,2})\D?(\d{1,2}))");
  std::string y, m, d;
  if (!RE2::PartialMatch(t, re, &y, &m, &d)) return "";
  auto two = [](const std::string& v) { return v.size() == 1 ? "0" + v : v; };
  return y + "-" + two(m) + "-" + two(d);
}

std::string withoutStation(std::string t) {
  if (t.ends_with("站")) t.resize(t.size() - std::string_view("站").size());
  return t;
}

}  // namespace

TicketKind ticketKindOfCode(std::string_view typeCode) {
  if (typeCode == kRailwayTicketCode) return TicketKind::Railway;
  if (typeCode == kAirTicketCode) return TicketKind::Air;
  return TicketKind::None;
}

TicketKind ticketKindOf(const InvoiceData& r) {
  for (std::string_view code : {std::string_view(r.InvoiceTypeCode), std::string_view(r.QrInvoiceType)}) {
    if (TicketKind k = ticketKindOfCode(code); k != TicketKind::None) return k;
  }
  if (r.InvoiceType == kRailwayTicketName) return TicketKind::Railway;
  if (r.InvoiceType == kAirTicketName) return TicketKind::Air;
  return TicketKind::None;
}

TicketKind ticketXbrlKind(const pugi::xml_node& root) {
  if (xml::localName(root) != "xbrl") return TicketKind::None;
  if (xml::find(root, "ElectronicInvoiceRailwayETicketNumber") || xml::find(root, "TrainNumber")) {
    return TicketKind::Railway;
  }
  // The air itinerary's facts are named like the railway ticket's, its prefix is atr.
  for (const pugi::xml_node& n : root.children()) {
    if (n.type() != pugi::node_element) continue;
    const std::string_view name = n.name();
    if (name.starts_with("atr:")) return TicketKind::Air;
    if (name.starts_with("rai:")) return TicketKind::Railway;
  }
  if (xml::find(root, "FlightNumber")) return TicketKind::Air;
  return TicketKind::None;
}

bool readTicketXbrl(const pugi::xml_node& root, InvoiceData& r) {
  const TicketKind kind = ticketXbrlKind(root);
  if (kind == TicketKind::None) return false;
  const InvoiceData before = r;
  const bool rail = kind == TicketKind::Railway;
  fill(r.InvoiceType, std::string(rail ? kRailwayTicketName : kAirTicketName));
  fill(r.InvoiceTypeCode, std::string(rail ? kRailwayTicketCode : kAirTicketCode));
  fill(r.InvoiceNumber, fact(root, {"ElectronicInvoiceRailwayETicketNumber", "ElectronicInvoiceAirTransportReceiptNumber",
                                    "ElectronicInvoiceNumber", "NumberOfInvoice"}));
  fill(r.InvoiceDate, isoDateOf(fact(root, {"DateOfIssue"})));
  fill(r.BuyerName, fact(root, {"NameOfPurchaser"}));
  fill(r.BuyerTaxID, fact(root, {"UnifiedSocialCreditCodeOfPurchaser",
                                 "TaxpayerIdentificationNumberUnifiedSocialCreditCodeOfPurchaser"}));
  fill(r.PassengerName, fact(root, {"Name", "NameOfPassenger"}));
  fill(r.PassengerIdNumber, fact(root, {"IdNumber", "IdentificationNumber"}));
  fill(r.ETicketNumber, fact(root, {"ETicketNumber", "ElectronicTicketNumber"}));
  fill(r.SeatClass, fact(root, {"SeatLevel", "ClassOfSeat"}));
  fill(r.DepartureTime, hhmm(fact(root, {"DepartureTime", "TimeOfDeparture"})));
  fill(r.TravelDate, isoDateOf(fact(root, {"TravelDate", "DateOfFlight"})));
  fill(r.Remarks, fact(root, {"Remarks"}));
  if (rail) {
    fill(r.TripNumber, fact(root, {"TrainNumber"}));
    fill(r.DeparturePlace, withoutStation(fact(root, {"DepartureStation"})));
    fill(r.ArrivalPlace, withoutStation(fact(root, {"DestinationStation"})));
    fill(r.TotalAmount, moneyOf(fact(root, {"Fare"})));
  } else {
    // One fact per segment: the flights joined, the first departure, the last arrival.
    std::string flights;
    for (const auto& n : xml::elements(root, "FlightNumber")) {
      const std::string f = xml::text(n);
      if (!f.empty() && !flights.ends_with(f)) flights += (flights.empty() ? "" : "/") + f;
    }
    fill(r.TripNumber, flights);
    const auto from = xml::elements(root, "PlaceOfDeparture");
    const auto to = xml::elements(root, "PlaceOfDestination");
    if (!from.empty()) fill(r.DeparturePlace, xml::text(from.front()));
    if (!to.empty()) fill(r.ArrivalPlace, xml::text(to.back()));
    fill(r.TotalAmount, moneyOf(fact(root, {"TotalAmount", "TotalAmountIncludingTax"})));
    // The VAT base, as on the face: the fare and the fuel surcharge.
    if (const auto fare = moneyOf(fact(root, {"Fare"})); fare && !r.Amount && !xml::find(root, "TotalAmountExcludingTax")) {
      r.Amount = round2(*fare + moneyOf(fact(root, {"FuelSurcharge"})).value_or(0));
    }
  }
  fill(r.Amount, moneyOf(fact(root, {"TotalAmountExcludingTax"})));
  fill(r.TaxAmount, moneyOf(fact(root, {"TaxAmount", "TotalTaxAmount"})));
  return !(r == before);
}

TicketKind ticketKindOfText(const std::vector<textItem>& items) {
  // Only the head of the page holds the title.
  U32 head = pageText(items);
  if (head.size() > 120) head.resize(120);
  if (findLoose(head, U"铁路电子客票") != U32::npos) return TicketKind::Railway;
  if (findLoose(head, U"航空运输电子客票行程单") != U32::npos) return TicketKind::Air;
  return TicketKind::None;
}

void parseTicketText(TicketKind kind, const std::vector<textItem>& items, InvoiceData& record) {
  const auto lines = groupLines(items, kBaselineTolerance);
  fill(record.InvoiceType, std::string(kind == TicketKind::Air ? kAirTicketName : kRailwayTicketName));
  if (kind == TicketKind::Railway) railwayText(items, lines, record);
  if (kind == TicketKind::Air) airText(items, lines, record);
}

double railwayFareTax(double fare) { return round2(fare - round2(fare / 1.09)); }

void completeTicket(InvoiceData& r) {
  const TicketKind kind = ticketKindOf(r);
  if (kind == TicketKind::None) return;
  const bool rail = kind == TicketKind::Railway;
  r.InvoiceType = rail ? kRailwayTicketName : kAirTicketName;
  r.InvoiceTypeCode = rail ? kRailwayTicketCode : kAirTicketCode;
  // Nothing on a ticket names a seller: whatever a general rule took for one is a station
  // or a piece of the stamp.
  r.SellerName.clear();
  r.SellerTaxID.clear();
  // The railway face prints the fare only; the tax in it is 9 %, as the ticket's own XBRL
  // computes it.
  if (rail && r.TotalAmount && !r.Amount && !r.TaxAmount) {
    r.TaxAmount = railwayFareTax(*r.TotalAmount);
    r.Amount = round2(*r.TotalAmount - *r.TaxAmount);
  }
}

}  // namespace ivbk::parser
