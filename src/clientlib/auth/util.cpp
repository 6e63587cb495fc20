/*
 * Helpers the service client and update download build requests from: a shared context that is
 * never cancelled, the release channel and device ID, URL parsing through libcurl's URL API, and
 * the rule of HTTPS or loopback HTTP. A request goes through parseURL, then checkTransport, then
 * newCurlHandle and applyCommonOptions. The progress callback set there turns a cancelled Context
 * into an aborted transfer, which curlErrorText reports as cancelled.
 */
#include "clientlib/auth/util.h"

#include <openssl/rand.h>

#include <chrono>
#include <mutex>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/net.h"

namespace ivbk::auth {

// One instance serves the whole process; cancel() is non-const, so the const reference handed out
// here cannot set the flag.
const Context& Context::Background() {
  static const Context never;
  return never;
}

std::string resolveChannel(std::string_view version) {
  const std::string v = trim(version);
  // Only the exact suffix counts: "1.2.0-rc" gives beta, while "1.2.0-RC" and "1.2.0-rc1" give
  // stable.
  return v.ends_with("-rc") ? "beta" : "stable";
}

std::string randomDeviceID() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 only on success; any other result falls back to the wall clock in
  // nanoseconds, so that ID is not random.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return "device-" + std::to_string(ns.count());
  }
  return "device-" + hexEncode(bytes);
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

Result<std::string> urlPart(CURLU* u, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  const CURLUcode rc = curl_url_get(u, part, &value, flags);
  // A missing host or scheme is not an error here: the part comes back empty, and checkTransport
  // later refuses an empty scheme.
  if (rc == CURLUE_NO_HOST || rc == CURLUE_NO_SCHEME) return std::string();
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  // The library allocates the text; it is copied and then released with curl_free.
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

Result<ParsedURL> parseURL(const std::string& url) {
  // UrlDeleter frees the handle on every return below.
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return fail("内存不足");
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  ParsedURL out;
  auto scheme = urlPart(u.get(), CURLUPART_SCHEME, 0);
  if (!scheme) return std::unexpected(scheme.error());
  auto host = urlPart(u.get(), CURLUPART_HOST, 0);
  if (!host) return std::unexpected(host.error());
  // Only the path is percent-decoded, e.g. "/a%20b" becomes "/a b".
  auto path = urlPart(u.get(), CURLUPART_PATH, CURLU_URLDECODE);
  if (!path) return std::unexpected(path.error());
  out.scheme = toLowerAscii(*scheme);
  out.host = std::move(*host);
  out.path = std::move(*path);
  return out;
}

bool isLoopbackHost(std::string_view host) {
  const std::string h = toLowerAscii(host);
  if (h == "localhost") return true;
  // A URL writes an IPv6 address in brackets.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
    // e.g. "[::1]" is checked as "::1".
    return platform::isLoopbackIPv6(std::string_view(h).substr(1, h.size() - 2));
  }
  return platform::isLoopbackIPv4(h);
}

Result<> checkTransport(const ParsedURL& url) {
  if (url.scheme == "https") return {};
  // Plain http is accepted for loopback hosts only; any other scheme, an empty one included, is
  // refused.
  if (url.scheme == "http" && isLoopbackHost(url.host)) return {};
  return fail("仅允许使用 HTTPS 地址");
}

CurlHandle newCurlHandle() {
  static std::once_flag once;
  // call_once runs the global init a single time even when several threads create their first
  // handles at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // curl_easy_init can return null, which gives an empty handle the caller has to test.
  return CurlHandle(curl_easy_init());
}

namespace {

int onTransferProgress(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<const Context*>(ctx)->cancelled() ? 1 : 0;
}

}  // namespace

void applyCommonOptions(CURL* h, const ParsedURL& url, const Context& ctx) {
  // No signals are used, so transfers can run on background threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects may only go to https, so even a loopback http request cannot be redirected to plain
  // http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A proxy from the environment must not see requests meant for this machine.
  if (isLoopbackHost(url.host)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onTransferProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<Context*>(&ctx));
  // libcurl calls the transfer callback only with progress turned on; without this, cancellation
  // would have no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

std::string curlErrorText(CURLcode code, const char* detail) {
  // This is the code a transfer ends with after onTransferProgress saw a cancelled context.
  if (code == CURLE_ABORTED_BY_CALLBACK) return "请求已取消";
  if (detail != nullptr && *detail != '\0') return detail;
  return curl_easy_strerror(code);
}

}  // namespace ivbk::auth
