#pragma once
// Text helpers shared by every area. All text is UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace ivbk {

// Removes leading and trailing Unicode white space (U+3000 and U+00A0 included).
std::string trim(std::string_view s);
bool isUnicodeSpace(char32_t c);

// Decodes one code point at s[i], advancing i. Invalid bytes decode as U+FFFD, one byte each.
char32_t decodeUtf8(std::string_view s, size_t& i);
void appendUtf8(std::string& out, char32_t c);
size_t countCodePoints(std::string_view s);
bool isValidUtf8(std::string_view s);
// s with every byte that is not part of valid UTF-8 replaced by replacement.
std::string replaceInvalidUtf8(std::string_view s, std::string_view replacement);

std::string toLowerAscii(std::string_view s);

// The extension of a file name: from its last "." to the end, when no "/" or "\" follows
// that dot; empty when there is none. Letter case is kept.
std::string fileExtension(std::string_view name);

}  // namespace ivbk
