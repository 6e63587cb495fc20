#pragma once
// Small pieces shared by the service client and the update download: the request
// context, the release channel, the device identifier and the rules for addresses.
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace ivbk::auth {

// Lets a caller give up on a request that is under way. Background() is never cancelled.
class Context {
 public:
  static const Context& Background();
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// "beta" for a version ending in "-rc" (exactly so, after trimming), else "stable".
std::string resolveChannel(std::string_view version);

// "device-" and 32 lower-case hexadecimal digits from the cryptographic random source;
// "device-" and the Unix time in nanoseconds when the source fails.
std::string randomDeviceID();

// The parts of an address the clients look at; the path is decoded.
struct ParsedURL {
  std::string scheme;
  std::string host;
  std::string path;
};

// The library's own message when the text is not a usable address.
Result<ParsedURL> parseURL(const std::string& url);

// Plain HTTP only to this machine (stand-ins in tests); everything else must be HTTPS.
bool isLoopbackHost(std::string_view host);
Result<> checkTransport(const ParsedURL& url);

// One easy handle; the library is initialised once per process before the first.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
CurlHandle newCurlHandle();

// Options every request shares: certificate checks, no proxy for this machine's own
// addresses, and the context's cancellation. ctx must outlive the transfer.
void applyCommonOptions(CURL* h, const ParsedURL& url, const Context& ctx);

// The transfer's error as text: the detailed message when there is one.
std::string curlErrorText(CURLcode code, const char* detail);

}  // namespace ivbk::auth
