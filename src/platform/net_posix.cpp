#include "platform/net.h"

#include <arpa/inet.h>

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

}  // namespace ivbk::platform
