/*
 * openTlsStream connects a TCP socket and completes a verified TLS handshake on it. It then wraps
 * the Connection in a libetpan low-level stream whose driver functions read, write and close
 * through it. Every SSL call goes through Connection::drive. When the call wants to read or write,
 * drive waits on the socket with the cancel flag and the network time-out, so cancelling or a
 * silent server ends the call with -1. Once the low stream exists it owns the Connection, and
 * lowFree deletes it.
 */
#include "mail/tls_stream.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include <libetpan/libetpan.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/net.h"

namespace ivbk::mail {

namespace {

// Takes the oldest queued OpenSSL error and clears the rest. An empty queue is reported as the
// connection being closed rather than as an SSL failure.
std::string opensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "连接被关闭";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

struct Connection {
  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  const CancelFlag* cancel = nullptr;

  // Frees in reverse order of creation. lowClose sets fd to -1 after closing the socket, so the
  // number is not closed a second time here.
  ~Connection() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    platform::closeSocket(fd);
  }

  // Waits until the socket is ready for what the last call wanted; false on cancel or
  // when the server has been silent too long.
  bool wait(bool forWrite) const { return platform::waitSocket(fd, forWrite, *cancel, kNetworkTimeout); }

  // Runs one SSL call until it completes; its result, or -1 on failure, cancel or time-out.
  template <typename F>
  int drive(F&& call) {
    for (;;) {
      const int r = call();
      // A positive result is bytes moved or a finished handshake. Zero or less asks SSL_get_error
      // what the call needs.
      if (r > 0) return r;
      const int err = SSL_get_error(ssl, r);
      if (err == SSL_ERROR_WANT_READ) {
        if (!wait(false)) return -1;
      } else if (err == SSL_ERROR_WANT_WRITE) {
        if (!wait(true)) return -1;
      } else {
        // A clean TLS close reads as end of stream, 0; any other error is -1.
        return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      }
    }
  }
};

Connection* of(mailstream_low* s) { return static_cast<Connection*>(s->data); }

ssize_t lowRead(mailstream_low* s, void* buf, size_t count) {
  Connection* c = of(s);
  // SSL_read takes an int count, so one request is capped at 2^30 bytes.
  const int n = c->drive([&] { return SSL_read(c->ssl, buf, static_cast<int>(std::min<size_t>(count, 1 << 30))); });
  return n;
}

ssize_t lowWrite(mailstream_low* s, const void* buf, size_t count) {
  Connection* c = of(s);
  return c->drive([&] { return SSL_write(c->ssl, buf, static_cast<int>(std::min<size_t>(count, 1 << 30))); });
}

int lowClose(mailstream_low* s) {
  Connection* c = of(s);
  // Sends close_notify once without waiting for the server's reply, then closes the socket. The
  // SSL objects stay until lowFree.
  if (c->ssl) SSL_shutdown(c->ssl);
  platform::closeSocket(c->fd);
  c->fd = -1;
  return 0;
}

int lowFd(mailstream_low* s) { return of(s)->fd; }

// Deletes the Connection, whose destructor frees the SSL objects, then releases the mailstream_low
// block itself with free.
void lowFree(mailstream_low* s) {
  delete of(s);
  free(s);
}

void lowCancel(mailstream_low*) {}
// The driver's cancel type is only declared inside the library's C headers.
std::invoke_result_t<decltype(mailstream_low_driver::mailstream_get_cancel), mailstream_low*> lowGetCancel(
    mailstream_low*) {
  return nullptr;
}
carray* lowChain(mailstream_low*) { return nullptr; }
int lowIdle(mailstream_low*) { return -1; }

// Entries follow the field order of mailstream_low_driver. The last three all use lowIdle, which
// answers -1.
mailstream_low_driver kDriver = {lowRead, lowWrite, lowClose, lowFd, lowFree, lowCancel, lowGetCancel,
                                 lowChain, lowIdle, lowIdle, lowIdle};

}  // namespace

Result<mailstream*> openTlsStream(const ServerAddress& server, const CancelFlag& cancel) {
  auto fd = platform::connectTcp(server.host, server.port, cancel, kNetworkTimeout);
  // A failed connect while the cancel flag is set is reported as cancelled, not as a network
  // error.
  if (!fd) return fail(cancel.load() ? "已取消" : "无法连接邮箱服务器: " + fd.error().message);
  auto c = std::make_unique<Connection>();
  c->fd = *fd;
  c->cancel = &cancel;
  c->ctx = SSL_CTX_new(TLS_client_method());
  if (!c->ctx) return fail("无法连接邮箱服务器: " + opensslError());
  // TLS 1.2 is the lowest version accepted.
  SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(c->ctx);
  // An extra CA file is added to the system store rather than replacing it. An unreadable file
  // stops the connection instead of going on with the system store alone.
  if (!server.caFile.empty() && SSL_CTX_load_verify_locations(c->ctx, server.caFile.c_str(), nullptr) != 1) {
    ERR_clear_error();
    return fail("服务器证书无法验证: 无法读取 CA 证书文件 " + server.caFile);
  }
  // With peer verification, the handshake fails on an untrusted or mismatched certificate. The
  // reason is read back below with SSL_get_verify_result.
  SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, nullptr);
  c->ssl = SSL_new(c->ctx);
  if (!c->ssl) return fail("无法连接邮箱服务器: " + opensslError());
  // The certificate must name the server as the user wrote it: a host name or an address.
  X509_VERIFY_PARAM* param = SSL_get0_param(c->ssl);
  // An IP address is matched against the certificate's IP entries and sends no SNI, which carries
  // host names only. A host name is sent as SNI and matched with wildcards allowed only as a whole
  // label.
  if (platform::isNumericAddress(server.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, server.host.c_str());
  } else {
    SSL_set_tlsext_host_name(c->ssl, server.host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, server.host.c_str(), 0);
  }
  SSL_set_fd(c->ssl, c->fd);
  // Only 1 is success; 0 (closed) and -1 both fail. A verify error is reported first because it
  // explains the stop; otherwise a set cancel flag means cancelled.
  if (c->drive([&] { return SSL_connect(c->ssl); }) != 1) {
    const long verify = SSL_get_verify_result(c->ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return fail(std::string("服务器证书无法验证: ") + X509_verify_cert_error_string(verify));
    }
    if (cancel.load()) return fail("已取消");
    return fail("无法连接邮箱服务器: TLS 握手失败: " + opensslError());
  }
  // From here the low stream owns the Connection, so the unique_ptr releases it. If creation
  // fails, c still deletes it on return.
  mailstream_low* low = mailstream_low_new(c.get(), &kDriver);
  if (!low) return fail("无法连接邮箱服务器: 内存不足");
  c.release();
  // 8192 is the stream's buffer size. If the stream cannot be made, freeing the low stream frees
  // the Connection through the driver's lowFree.
  mailstream* stream = mailstream_new(low, 8192);
  if (!stream) {
    mailstream_low_free(low);
    return fail("无法连接邮箱服务器: 内存不足");
  }
  return stream;
}

}  // namespace ivbk::mail
