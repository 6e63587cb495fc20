/*
 * UTF-8 helpers built around decodeUtf8, which every other routine here uses to walk text one code
 * point at a time. Its rule that a bad byte decodes as U+FFFD and advances one byte lets
 * isValidUtf8 and replaceInvalidUtf8 tell bad bytes from a real U+FFFD. The same rule lets them,
 * countCodePoints and trim keep going past bad bytes.
 */
#include "common/text.h"

namespace ivbk {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the typographic spaces; U+200B is not among them.
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t decodeUtf8(std::string_view s, size_t& i) {
  // s[i] is read unchecked, so the caller must keep i below s.size().
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
  // A lead byte that starts no 2-, 3- or 4-byte form, or a sequence cut off by the end of the
  // text, counts as one bad byte.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms, values past U+10FFFF and surrogates are refused. e.g. C0 80 builds 0, below
  // the 0x80 minimum for two bytes, so C0 is one bad byte and 80 is decoded next.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void appendUtf8(std::string& out, char32_t c) {
  // c is expected not to exceed U+10FFFF; anything from U+10000 up gets four bytes.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A bad byte decodes as U+FFFD one byte long; a real U+FFFD takes three.
static bool isBadByte(char32_t c, size_t length) { return c == 0xFFFD && length != 3; }

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    if (isBadByte(decodeUtf8(s, i), i - start)) return false;
  }
  return true;
}

std::string replaceInvalidUtf8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    if (isBadByte(decodeUtf8(s, i), i - start)) {
      out += replacement;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

size_t countCodePoints(std::string_view s) {
  size_t n = 0;
  // Each bad byte counts as one code point.
  for (size_t i = 0; i < s.size(); ++n) decodeUtf8(s, i);
  return n;
}

std::string trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!isUnicodeSpace(decodeUtf8(s, next))) break;
    begin = next;
  }
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const char32_t c = decodeUtf8(s, i);
    // end only moves past code points that are not space, so trailing space is left out: "  a b"
    // followed by U+3000 gives "a b". Bad bytes decode as U+FFFD, which is not space, so they are
    // kept.
    if (!isUnicodeSpace(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change; no byte of a multi-byte UTF-8 character falls in that range.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string fileExtension(std::string_view name) {
  // Scanning from the end finds the last dot: "a.tar.gz" gives ".gz" and ".bashrc" gives
  // ".bashrc", while "a.d/file" stops at the slash and gives none.
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') return {};
    if (name[i] == '.') return std::string(name.substr(i));
  }
  return {};
}

}  // namespace ivbk
