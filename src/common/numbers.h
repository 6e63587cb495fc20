#pragma once
// Numbers read from text and written as text, one way for the whole program.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ivbk {

// A finite decimal number, the whole text: optional sign, digits, optional point and
// fraction, optional exponent. Anything else (blanks, "inf", "nan", hex, separators,
// overflow) is nullopt.
std::optional<double> parseDecimal(std::string_view text);

// Lower-case hex, two digits a byte.
std::string hexEncode(std::span<const unsigned char> bytes);

}  // namespace ivbk
