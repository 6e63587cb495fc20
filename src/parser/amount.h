#pragma once
// Amounts: the total written in Chinese capital numerals, and strict decimal parsing.
#include <optional>
#include <string>
#include <string_view>

namespace ivbk::parser {

// Yuan in capital numerals as printed on invoices ("壹佰元伍角陆分"). Rounds to the fen,
// halves away from zero. Negative amounts get a leading "负"; amounts of 10^16 yuan and
// more continue the group units (亿亿, 万亿亿, ...); infinities and NaN give "".
std::string amountToChinese(double amount);

// A finite decimal number: optional sign, digits, optional point and fraction, optional
// exponent. Anything else (blanks, "inf", "nan", hex, separators, overflow) is nullopt.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace ivbk::parser
