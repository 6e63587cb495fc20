#include "support/service_stub.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <thread>

namespace ivbk::testing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A key and a certificate for 127.0.0.1 signed by that key itself, valid for a day.
std::pair<Key, Cert> selfSigned() {
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) throw std::runtime_error("cannot make a test key");
  // The value 2 marks an X.509 v3 certificate, which the subjectAltName extension below needs.
  // Validity runs from an hour before now to a day after.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // The address matches, so only the unknown issuer can make a client refuse it.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  if (san == nullptr) throw std::runtime_error("cannot make a test certificate");
  X509_add_ext(cert.get(), san, -1);
  X509_EXTENSION_free(san);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign a test certificate");
  return {std::move(key), std::move(cert)};
}

std::unique_ptr<httplib::Server> makeServer(ServiceStub::Scheme scheme) {
  if (scheme == ServiceStub::Scheme::Http) return std::make_unique<httplib::Server>();
  auto [key, cert] = selfSigned();
  // The server keeps its own references to both.
  return std::make_unique<httplib::SSLServer>(cert.get(), key.get());
}

}  // namespace

struct ServiceStub::Impl {
  explicit Impl(Scheme s) : scheme(s), server(makeServer(s)) {}

  Scheme scheme;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable stopping;
  bool closing = false;
  std::optional<Release> release;
  std::map<std::string, Reply> replies;
  std::vector<Request> requests;

  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    bool found = false;
    {
      std::lock_guard lock(mu);
      // The request is recorded before any lookup, so requests answered with 404 or left hanging
      // still appear in requests().
      requests.push_back({req.path, req.get_header_value("Content-Type"), req.body});
      // A reply set with setReply wins over the built-in answers. Without one, the wish path gets
      // the default Reply: a 200 with an empty body typed as JSON.
      if (auto it = replies.find(req.path); it != replies.end()) {
        reply = it->second;
        found = true;
      } else if (req.path == kCheckPath) {
        reply.body = answerCheck(req.body);
        found = true;
      } else if (req.path == kWishPath) {
        found = true;
      }
    }
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    // This wait runs outside the earlier lock scope and releases mu while it waits, so other
    // requests and configuration calls keep working until the destructor sets closing.
    if (reply.silent) {
      std::unique_lock lock(mu);
      stopping.wait(lock, [this] { return closing; });
      return;
    }
    res.status = reply.status;
    if (reply.truncated) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(body->size(), reply.contentType,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The header announces the full length but only half is sent.
                                 // With a 10-byte body, the first call writes bytes 0 to 4; the
                                 // next call starts at offset 5, returns false, and the transfer
                                 // ends short of the announced 10.
                                 if (offset >= body->size() / 2) return false;
                                 sink.write(body->data() + offset, body->size() / 2 - offset);
                                 return true;
                               });
    } else if (!reply.withLength) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_chunked_content_provider(reply.contentType, [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        // At most 50000 bytes go out per chunk, so a 120000-byte body is sent as 50000, 50000 and
        // 20000 before done() ends the stream.
        sink.write(body->data() + offset, std::min<size_t>(50000, body->size() - offset));
        return true;
      });
    } else {
      res.set_content(reply.body, reply.contentType);
    }
  }

  // Called with mu held.
  std::string answerCheck(const std::string& body) const {
    // Parsing runs with exceptions off, so a malformed or non-object body counts as having no
    // current version instead of failing the request.
    Json asked = Json::parse(body, nullptr, false);
    std::string current = asked.is_object() ? asked.value("currentVersion", "") : "";
    if (!release) return dumpJson(Json{{"hasUpdate", false}, {"message", "当前已是最新版本"}});
    // Any difference counts as newer, not only a higher version: release 1.0 checked against
    // current 2.0 still reports hasUpdate.
    const bool newer = release->version != current;
    return dumpJson(Json{{"hasUpdate", newer},
                         {"latestVersion", release->version},
                         {"forceUpdate", release->force},
                         {"changelog", release->changelog},
                         {"downloadUrl", release->downloadUrl},
                         {"sha256", release->sha256},
                         {"publishedAt", release->publishedAt},
                         {"message", newer ? "发现新版本" : "当前已是最新版本"}});
  }
};

ServiceStub::ServiceStub(Scheme scheme) : impl_(std::make_unique<Impl>(scheme)) {
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("the stand-in service cannot start");
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  impl_->port = server.bind_to_any_port("127.0.0.1");
  // The system picks the port, which is stored for baseURL. The loop that follows waits until the
  // server is running, so a test can connect as soon as construction returns.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServiceStub::~ServiceStub() {
  {
    // Silent handlers are released first because one still waiting on stopping would keep the
    // server thread from finishing, and the join below would not return.
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
  }
  impl_->stopping.notify_all();
  impl_->server->stop();
  impl_->thread.join();
}

std::string ServiceStub::baseURL() const {
  return (impl_->scheme == Scheme::Http ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(impl_->port);
}

void ServiceStub::setRelease(Release release) {
  std::lock_guard lock(impl_->mu);
  impl_->release = std::move(release);
}

void ServiceStub::setReply(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->replies[path] = std::move(reply);
}

void ServiceStub::addPackage(const std::string& path, std::string bytes, bool withLength) {
  setReply(path, Reply{.body = std::move(bytes), .contentType = "application/octet-stream", .withLength = withLength});
}

std::vector<ServiceStub::Request> ServiceStub::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Malformed bodies are kept as discarded JSON values rather than skipped, so the result lines up
// one to one with the requests on that path.
std::vector<Json> ServiceStub::bodies(const std::string& path) const {
  std::vector<Json> out;
  for (const auto& r : requests()) {
    if (r.path == path) out.push_back(Json::parse(r.body, nullptr, false));
  }
  return out;
}

}  // namespace ivbk::testing
