#include "parser/amount.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"

namespace ivbk::parser {

namespace {

constexpr const char* kDigits[] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};
constexpr const char* kDigitUnits[] = {"仟", "佰", "拾", ""};

// Group units from the ones group up: "", 万, 亿, 万亿, then on in the same pattern
// (亿亿, 万亿亿, ...) so that no amount runs out of units.
std::string groupUnit(size_t g) {
  std::string unit;
  if (g % 2 == 1) unit = "万";
  for (size_t i = 0; i < g / 2; ++i) unit += "亿";
  return unit;
}

// Words for a positive integer given as decimal digits without leading zeros.
std::string integerWords(std::string_view digits) {
  std::vector<int> groups;  // ones group first
  for (size_t end = digits.size(); end > 0;) {
    const size_t begin = end >= 4 ? end - 4 : 0;
    int v = 0;
    for (size_t i = begin; i < end; ++i) v = v * 10 + (digits[i] - '0');
    groups.push_back(v);
    end = begin;
  }
  std::string out;
  bool zeroGroupSkipped = false;
  bool groupWritten = false;
  for (size_t g = groups.size(); g-- > 0;) {
    const int v = groups[g];
    if (v == 0) {
      zeroGroupSkipped = true;
      continue;
    }
    if (zeroGroupSkipped || (groupWritten && v < 1000)) out += "零";
    zeroGroupSkipped = false;
    bool any = false;
    bool pendingZero = false;
    for (int pos = 0, div = 1000; pos < 4; ++pos, div /= 10) {
      const int d = v / div % 10;
      if (d == 0) {
        if (any) pendingZero = true;
        continue;
      }
      if (pendingZero) out += "零";
      out += kDigits[d];
      out += kDigitUnits[pos];
      any = true;
      pendingZero = false;
    }
    out += groupUnit(g);
    groupWritten = true;
  }
  return out;
}

std::string withFraction(const std::string& yuanWords, int fen) {
  const int jiao = fen / 10;
  const int f = fen % 10;
  const bool hasYuan = !yuanWords.empty();
  if (fen == 0) return yuanWords + "元整";
  if (hasYuan) {
    if (jiao == 0) return yuanWords + "元零" + kDigits[f] + "分";
    if (f == 0) return yuanWords + "元" + kDigits[jiao] + "角整";
    return yuanWords + "元" + kDigits[jiao] + "角" + kDigits[f] + "分";
  }
  if (jiao == 0) return std::string(kDigits[f]) + "分";
  if (f == 0) return std::string(kDigits[jiao]) + "角";
  return std::string(kDigits[jiao]) + "角" + kDigits[f] + "分";
}

}  // namespace

std::string amountToChinese(double amount) {
  if (!std::isfinite(amount)) return "";
  if (amount == 0) return "零元整";
  if (amount < 0) return "负" + amountToChinese(-amount);
  if (amount >= 1e16) {
    // A double this large is a whole number (its spacing is at least 2), so there is
    // no fraction; its exact integer digits come from the formatter.
    return integerWords(fmt::format("{:.0f}", amount)) + "元整";
  }
  // The multiplication happens in double precision before rounding: 1.005 → 100 fen,
  // 2.675 → 268 fen. Yuan and fen then come from the integer, so fen is always 0..99.
  const auto cents = static_cast<int64_t>(std::round(amount * 100));
  const int64_t yuan = cents / 100;
  const int fen = static_cast<int>(cents % 100);
  if (yuan == 0 && fen == 0) return "零元整";
  return withFraction(yuan > 0 ? integerWords(std::to_string(yuan)) : std::string(), fen);
}

namespace {
int64_t fen(double yuan) { return std::llround(yuan * 100); }
double yuanOf(int64_t fen) { return static_cast<double>(fen) / 100; }
}  // namespace

bool amountsAgree(double amount, double tax, double total) { return fen(amount) + fen(tax) == fen(total); }

void completeAmounts(std::optional<double>& amount, std::optional<double>& tax, std::optional<double>& total) {
  if (!amount + !tax + !total != 1) return;
  if (!total) {
    total = yuanOf(fen(*amount) + fen(*tax));
    return;
  }
  // A part is the total less the other part; it takes the sign of the total (a credit note has
  // all three negative), and one of the other sign means the two figures contradict each other.
  const int64_t whole = fen(*total);
  const int64_t part = whole - fen(amount ? *amount : *tax);
  if (part != 0 && (part < 0) != (whole < 0)) return;
  (amount ? tax : amount) = yuanOf(part);
}

std::optional<double> amountFromChinese(std::string_view words) {
  std::string text = trim(words);
  if (text.starts_with("⊗")) text = trim(std::string_view(text).substr(std::string_view("⊗").size()));
  // Whole yuan in 亿 and in 万 read so far, the group below 万, the digit just read; fen.
  int64_t yi = 0, wan = 0, section = 0, digit = 0, fen = 0;
  bool unit = false, ended = false, afterYi = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = decodeUtf8(text, i);
    if (ended || yi > 100'000'000'000'000) return std::nullopt;
    constexpr std::u32string_view kNumerals = U"零壹贰叁肆伍陆柒捌玖";
    const bool wasAfterYi = afterYi;
    afterYi = false;
    if (const size_t d = kNumerals.find(c); d != std::u32string_view::npos) {
      digit = static_cast<int64_t>(d);
      continue;
    }
    switch (c) {
      case U'拾': section += (digit == 0 ? 1 : digit) * 10, digit = 0; break;
      case U'佰': section += digit * 100, digit = 0; break;
      case U'仟': section += digit * 1000, digit = 0; break;
      case U'万': wan += (section + digit) * 10'000, section = digit = 0; break;
      case U'亿':
        // 亿亿 multiplies what came before; 万亿 is 万 of 亿.
        if (wasAfterYi) yi *= 100'000'000;
        else yi += (wan + section + digit) * 100'000'000;
        wan = section = digit = 0, afterYi = true;
        break;
      case U'元':
      case U'圆':
        fen += (yi + wan + section + digit) * 100, yi = wan = section = digit = 0, unit = true;
        break;
      case U'角': fen += digit * 10, digit = 0, unit = true; break;
      case U'分': fen += digit, digit = 0, unit = true; break;
      case U'整':
      case U'正': ended = true; break;
      default: return std::nullopt;
    }
  }
  if (!unit || yi != 0 || wan != 0 || section != 0 || digit != 0) return std::nullopt;
  return static_cast<double>(fen) / 100.0;
}

}  // namespace ivbk::parser
