#pragma once
// A font cut down to the characters a document uses: a CJK font is megabytes, the glyphs of
// one summary sheet a few kilobytes.
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ivbk::parser {

// The TrueType font with only the glyphs of the code points in text (UTF-8), its character
// map and metrics kept.
Result<std::vector<unsigned char>> subsetFont(std::span<const unsigned char> font, std::string_view text);

}  // namespace ivbk::parser
