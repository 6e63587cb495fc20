#include "common/json_text.h"

#include <charconv>
#include <cmath>

#include "common/text.h"

namespace ivbk {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscaped(std::string& out, std::string_view s) {
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Every byte from 0x20 up passes through unchanged, 0x7F and the bytes of UTF-8 sequences
    // included.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(s, plain);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  // Checking validity first spares a copy when the text is already valid.
  if (isValidUtf8(s)) {
    appendEscaped(out, s);
  } else {
    appendEscaped(out, replaceInvalidUtf8(s, "\xEF\xBF\xBD"));
  }
  out += '"';
}

void appendJsonStringAscii(std::string& out, std::string_view s) {
  const auto escape = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
  };
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    appendEscaped(out, s.substr(plain, i - plain));
    const char32_t c = decodeUtf8(s, i);  // invalid bytes come back as U+FFFD
    if (c > 0xFFFF) {
      escape(0xD800 + ((c - 0x10000) >> 10));
      escape(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      escape(c);
    }
    // decodeUtf8 has moved i past the sequence, so the next plain run starts there.
    plain = i;
  }
  appendEscaped(out, s.substr(plain));
  out += '"';
}

void appendJsonNumber(std::string& out, double v) {
  // JSON has no literal for infinity or NaN.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  // to_chars gives the shortest text that reads back as the same double, and that fits in 32
  // bytes.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendJsonNumber(std::string& out, const std::optional<double>& v) {
  if (v) {
    appendJsonNumber(out, *v);
  } else {
    out += "null";
  }
}

}  // namespace ivbk
