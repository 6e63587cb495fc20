#pragma once
// JSON text written straight into a string, for answers too large to build as a tree first
// (the records of a whole library). Reads back as the tree's own dump would: strings
// escaped the same way, invalid UTF-8 replaced, amounts that are not finite as null.
#include <optional>
#include <string>
#include <string_view>

namespace ivbk {

void appendJsonString(std::string& out, std::string_view s);
// The same with every character beyond ASCII written as a \u escape: a page decodes
// ASCII text many times faster than UTF-8 with Chinese in it.
void appendJsonStringAscii(std::string& out, std::string_view s);
void appendJsonNumber(std::string& out, double v);
void appendJsonNumber(std::string& out, const std::optional<double>& v);

}  // namespace ivbk
