/*
 * Converts seconds to local broken-down time with localtime_r and formats it with strftime.
 */
#include <ctime>

#include "platform/local_time.h"

namespace ivbk::platform {

std::string formatLocalTime(int64_t unixSeconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // strftime returns 0 when the text does not fit, which gives an empty string.
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace ivbk::platform
