#pragma once
// Client of the vendor service: the update check and the wish submission, JSON over HTTPS.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "clientlib/auth/config.h"
#include "clientlib/auth/util.h"
#include "common/error.h"
#include "common/json.h"

namespace ivbk::auth {

struct UpdateCheckResult {
  bool HasUpdate = false;
  std::string LatestVersion;
  bool ForceUpdate = false;
  std::string Changelog;
  std::string DownloadURL;
  std::string SHA256;
  std::string PublishedAt;
  std::string Message;
};

Json toJson(const UpdateCheckResult& r);
// Reads the answer's keys into r; keys absent or null keep their zero values.
Result<> updateCheckResultFromJson(const Json& j, UpdateCheckResult& r);

// Largest answer body read; anything beyond is left unread.
inline constexpr size_t kMaxResponseBytes = 2 * 1024 * 1024;

class APIClient {
 public:
  // timeout bounds a whole request: connecting, sending and reading the answer.
  APIClient(ClientConfig config, std::chrono::milliseconds timeout);

  const ClientConfig& config() const { return cfg_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  Result<UpdateCheckResult> CheckAppUpdate(const Context& ctx, const std::string& deviceID,
                                           const std::string& platform, const std::string& arch);
  Result<> SubmitWish(const Context& ctx, const std::string& deviceID, const std::string& feature,
                      const std::string& phone);

  // The one exchange every call uses. A request value becomes the JSON body; a 2xx
  // answer that is not blank is handed to decode.
  using Decoder = std::function<Result<>(const Json&)>;
  Result<> requestJSONWithContext(const Context& ctx, const std::string& method, const std::string& path,
                                  const std::optional<Json>& request, const Decoder& decode);

 private:
  ClientConfig cfg_;
  std::chrono::milliseconds timeout_;
};

}  // namespace ivbk::auth
