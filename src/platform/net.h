#pragma once
// Numeric network addresses, read by the system's resolver library. Names are not looked up.
#include <string_view>

namespace ivbk::platform {

// 127.x.x.x written as a dotted IPv4 address.
bool isLoopbackIPv4(std::string_view address);
// ::1 in any IPv6 spelling, without brackets.
bool isLoopbackIPv6(std::string_view address);

}  // namespace ivbk::platform
