#pragma once
// Clock readings written as the user's time zone shows them.
#include <cstdint>
#include <string>

namespace ivbk::platform {

// unixSeconds in local time, written with a strftime format; the text is at most 63 bytes.
std::string formatLocalTime(int64_t unixSeconds, const char* format);

// The formats used throughout.
inline std::string formatLocalMinute(int64_t unixSeconds) {  // 2024-03-05 09:07
  return formatLocalTime(unixSeconds, "%Y-%m-%d %H:%M");
}
inline std::string formatLocalSecond(int64_t unixSeconds) {  // 2024-03-05 09:07:01
  return formatLocalTime(unixSeconds, "%Y-%m-%d %H:%M:%S");
}

}  // namespace ivbk::platform
