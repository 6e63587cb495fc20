/*
 * Parses numeric addresses with inet_pton and opens outgoing TCP connections on non-blocking
 * sockets. connectTcp resolves the host, then tries each address in turn. waitSocket waits for
 * each connect to finish, polling in half-second slices so that cancel is looked at between them.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace ivbk::platform {

bool isLoopbackIPv4(std::string_view address) {
  in_addr v4{};
  return inet_pton(AF_INET, std::string(address).c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool isLoopbackIPv6(std::string_view address) {
  in6_addr v6{};
  return inet_pton(AF_INET6, std::string(address).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool isNumericAddress(std::string_view host) {
  const std::string text(host);
  in6_addr probe{};
  // in6_addr is large enough to hold either family's result.
  return inet_pton(AF_INET, text.c_str(), &probe) == 1 || inet_pton(AF_INET6, text.c_str(), &probe) == 1;
}

bool waitSocket(int fd, bool forWrite, const std::atomic<bool>& cancel, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cancel.load()) {
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, 500);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    // The deadline is checked only after a poll slice ends without an event, so a wait can run up
    // to half a second past it.
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return false;
}

void closeSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

Result<int> connectTcp(const std::string& host, int port, const std::atomic<bool>& cancel,
                       std::chrono::seconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
    return fail(gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  std::string cause = "没有可用的地址";
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // A non-blocking connect normally answers EINPROGRESS. Once the socket turns writable,
    // SO_ERROR tells whether the connect succeeded.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (waitSocket(fd, true, cancel, timeout) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0 &&
          soErr == 0) {
        return fd;
      }
      // Each failed address overwrites cause, so only the last address's cause is reported.
      cause = cancel.load() ? "已取消" : (soErr ? std::strerror(soErr) : "连接超时");
    } else {
      cause = std::strerror(errno);
    }
    ::close(fd);
  }
  return fail(cause);
}

}  // namespace ivbk::platform
