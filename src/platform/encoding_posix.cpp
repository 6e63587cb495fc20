#include <iconv.h>

#include <cerrno>

#include "platform/encoding.h"

namespace ivbk::platform {

std::optional<std::string> decodeGb18030(std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Every GB18030 character is at most four bytes and becomes at most four UTF-8 bytes.
  std::string out(bytes.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  const size_t done = ::iconv(cd, &in, &inLeft, &dst, &outLeft);
  // A trailing incomplete sequence leaves input over without an error of its own.
  const bool clean = done != static_cast<size_t>(-1) && inLeft == 0;
  ::iconv_close(cd);
  if (!clean) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace ivbk::platform
