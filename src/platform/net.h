#pragma once
// Network addresses and outgoing TCP connections, through the system's socket and resolver
// calls.
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace ivbk::platform {

// 127.x.x.x written as a dotted IPv4 address (names are not looked up).
bool isLoopbackIPv4(std::string_view address);
// ::1 in any IPv6 spelling, without brackets.
bool isLoopbackIPv6(std::string_view address);
// An IPv4 or IPv6 address rather than a host name.
bool isNumericAddress(std::string_view host);

// A non-blocking TCP connection to the first of the host's addresses that answers within the
// time-out; the descriptor is the caller's (closeSocket). The error is the cause alone:
// "连接超时", "已取消" or the system's own words.
Result<int> connectTcp(const std::string& host, int port, const std::atomic<bool>& cancel,
                       std::chrono::seconds timeout);
// Waits until the socket can be read (or written); false when cancelled (looked at twice a
// second), on an error, or when nothing happened within the time-out.
bool waitSocket(int fd, bool forWrite, const std::atomic<bool>& cancel, std::chrono::seconds timeout);
void closeSocket(int fd);

}  // namespace ivbk::platform
