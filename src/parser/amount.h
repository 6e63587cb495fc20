#pragma once
// Amounts: the total in Chinese capital numerals and amount + tax = total (strict decimal
// parsing is in common/numbers.h).
#include <optional>
#include <string>
#include <string_view>

#include "common/numbers.h"

namespace ivbk::parser {

// Yuan in capital numerals as printed on invoices ("壹佰元伍角陆分"). Rounds to the fen,
// halves away from zero. Negative amounts get a leading "负"; amounts of 10^16 yuan and
// more continue the group units (亿亿, 万亿亿, ...); infinities and NaN give "".
std::string amountToChinese(double amount);

// The amount that capital numerals say ("壹佰元伍角陆分", 圆 for 元, an ending 整 or 正), to the
// fen; nullopt when the text is not made entirely of capital numerals and their units (a
// leading ⊗ mark aside) or names no 元, 角 or 分.
std::optional<double> amountFromChinese(std::string_view words);

// Amount before tax, tax and total with tax hold amount + tax = total to the fen. When exactly
// one of the three is absent it is computed from the other two (rounded to the fen), unless
// the result would have the other sign than the total, which only contradicting figures give.
// Present values are kept.
void completeAmounts(std::optional<double>& amount, std::optional<double>& tax, std::optional<double>& total);

// Whether amount + tax = total to the fen.
bool amountsAgree(double amount, double tax, double total);

}  // namespace ivbk::parser
