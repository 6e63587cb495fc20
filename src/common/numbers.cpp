/*
 * Strict decimal parsing and lower-case hex encoding. parseDecimal checks the grammar by hand
 * before handing the text to from_chars, so from_chars only sees text it can accept in full.
 */
#include "common/numbers.h"

#include <charconv>
#include <cmath>

namespace ivbk {

std::optional<double> parseDecimal(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t expDigits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // An exponent needs at least one digit: "1e" and "1e+" both fail.
    if (i == expDigits) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars takes no leading "+"; the grammar above was checked already.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  // Overflow such as "1e999" makes from_chars report out of range.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string hexEncode(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high nibble comes first: 0xAB gives "ab".
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace ivbk
