#pragma once
// A TLS connection to a mail server as a stream the IMAP library reads and writes. The
// server's certificate is checked against the system's CA store (and an extra CA file when
// one is set) and must name the host, before a single byte of the login is sent.
#include <atomic>
#include <chrono>
#include <string>

#include "common/error.h"

// The IMAP library's stream type.
struct _mailstream;
typedef struct _mailstream mailstream;

namespace ivbk::mail {

struct ServerAddress {
  std::string host;
  int port = 993;
  std::string caFile;  // empty: the system's CA store only
};

// Stops a connection's reads and writes when set (checked at least twice a second).
using CancelFlag = std::atomic<bool>;

inline constexpr std::chrono::seconds kNetworkTimeout{60};

// The stream belongs to the caller (mailstream_close), or to the IMAP session it is given to.
// Errors: "无法连接邮箱服务器: ..." or "服务器证书无法验证: ...".
Result<mailstream*> openTlsStream(const ServerAddress& server, const CancelFlag& cancel);

}  // namespace ivbk::mail
