/*
 * Sends JSON requests to the vendor service through libcurl. requestJSONWithContext joins the
 * configured base address and a path, sends an optional JSON body, keeps at most kMaxResponseBytes
 * of the answer, turns a status outside 2xx into the service's own error text and hands a
 * non-blank 2xx body to a decoder. CheckAppUpdate and SubmitWish each build a request and call it.
 * The update check decodes through updateCheckResultFromJson, which leaves absent or null keys
 * untouched and rejects keys of the wrong JSON type.
 */
#include "clientlib/auth/api_client.h"

#include <fmt/format.h>

#include "common/text.h"

namespace ivbk::auth {

Json toJson(const UpdateCheckResult& r) {
  return Json{
      {"hasUpdate", r.HasUpdate},     {"latestVersion", r.LatestVersion},
      {"forceUpdate", r.ForceUpdate}, {"changelog", r.Changelog},
      {"downloadUrl", r.DownloadURL}, {"sha256", r.SHA256},
      {"publishedAt", r.PublishedAt}, {"message", r.Message},
  };
}

namespace {

// An absent or null key keeps out's current value; any other value that is not a boolean is an
// error naming the key.
Result<> readFlag(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_boolean()) return fail(fmt::format("字段 {} 应为布尔值", key));
  out = it->get<bool>();
  return {};
}

Result<> readText(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(fmt::format("字段 {} 应为文本", key));
  out = it->get<std::string>();
  return {};
}

}  // namespace

Result<> updateCheckResultFromJson(const Json& j, UpdateCheckResult& r) {
  // A null answer leaves r as it was and counts as success.
  if (j.is_null()) return {};
  if (!j.is_object()) return fail("应答不是 JSON 对象");
  // Every reader in the list runs before any result is checked, so fields after a bad key may
  // still be filled; the first failure in list order is returned.
  for (auto res : {readFlag(j, "hasUpdate", r.HasUpdate), readText(j, "latestVersion", r.LatestVersion),
                   readFlag(j, "forceUpdate", r.ForceUpdate), readText(j, "changelog", r.Changelog),
                   readText(j, "downloadUrl", r.DownloadURL), readText(j, "sha256", r.SHA256),
                   readText(j, "publishedAt", r.PublishedAt), readText(j, "message", r.Message)}) {
    if (!res) return res;
  }
  return {};
}

APIClient::APIClient(ClientConfig config, std::chrono::milliseconds timeout)
    : cfg_(std::move(config)), timeout_(timeout) {}

namespace {

struct Answer {
  std::string body;
  bool truncated = false;
};

// This is the libcurl write callback, and returning fewer bytes than it was given stops the
// transfer with CURLE_WRITE_ERROR. Example: with 100 bytes left below the 2 MiB cap and a
// 16384-byte block, 100 bytes are kept and truncated is set.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const size_t n = size * count;
  const size_t room = kMaxResponseBytes - answer->body.size();
  if (n > room) {
    // Stop reading: the rest of the body stays on the wire.
    answer->body.append(data, room);
    answer->truncated = true;
    return 0;
  }
  answer->body.append(data, n);
  return n;
}

// The service's own words for a failure: "msg", "error", "message", the body, the status.
std::string errorText(long status, const std::string& body) {
  // A body that is not JSON, or that has no non-blank string under those keys, falls through to
  // the trimmed body and then to the status.
  try {
    const Json j = Json::parse(body);
    if (j.is_object()) {
      for (const char* key : {"msg", "error", "message"}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) continue;
        std::string text = trim(it->get<std::string>());
        if (!text.empty()) return text;
      }
    }
  } catch (const Json::exception&) {
  }
  std::string text = trim(body);
  if (!text.empty()) return text;
  return fmt::format("服务返回状态码 {}", status);
}

}  // namespace

Result<> APIClient::requestJSONWithContext(const Context& ctx, const std::string& method, const std::string& path,
                                           const std::optional<Json>& request, const Decoder& decode) {
  std::string base = cfg_.ServerURL;
  while (base.ends_with('/')) base.pop_back();
  const std::string url = base + path;

  std::string payload;
  if (request) {
    try {
      payload = dumpJson(*request);
    } catch (const Json::exception& e) {
      return wrap("序列化请求失败", e.what());
    }
  }

  // The address is parsed and passed through checkTransport before any handle is created.
  auto parsed = parseURL(url);
  if (!parsed) return wrap("创建请求失败", parsed.error());
  if (auto ok = checkTransport(*parsed); !ok) return wrap("创建请求失败", ok.error());
  CurlHandle h = newCurlHandle();
  if (!h) return wrap("创建请求失败", "无法创建 HTTP 请求");
  struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
  } headers;

  CURL* c = h.get();
  char detail[CURL_ERROR_SIZE] = {};
  Answer answer;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  applyCommonOptions(c, *parsed, ctx);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (request) {
    // payload must outlive curl_easy_perform, because POSTFIELDS keeps the pointer instead of
    // copying; the explicit size lets the body hold any bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    headers.list = curl_slist_append(headers.list, "Content-Type: application/json");
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }
  // Nothing but the content type: the library would otherwise add "Expect: 100-continue"
  // for larger bodies and the default "application/x-www-form-urlencoded" type.
  headers.list = curl_slist_append(headers.list, "Expect:");
  // With no JSON body, the empty Content-Type entry drops the form type the library would add for
  // the empty POST body.
  if (!request) headers.list = curl_slist_append(headers.list, "Content-Type:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);

  const CURLcode rc = curl_easy_perform(c);
  // A write error caused by collectBody's cap is not a failure; the truncated body is still judged
  // by its status and parsed.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && answer.truncated)) {
    return wrap("网络请求失败", curlErrorText(rc, detail));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  if (status < 200 || status > 299) return fail(errorText(status, answer.body));
  // No decoder or a blank body counts as success; for CheckAppUpdate this leaves the default
  // result with HasUpdate false.
  if (!decode || trim(answer.body).empty()) return {};
  try {
    const Json j = Json::parse(answer.body);
    if (auto r = decode(j); !r) return wrap("解析响应失败", r.error());
  } catch (const Json::exception& e) {
    return wrap("解析响应失败", e.what());
  }
  return {};
}

Result<UpdateCheckResult> APIClient::CheckAppUpdate(const Context& ctx, const std::string& deviceID,
                                                    const std::string& platform, const std::string& arch) {
  const Json request{
      {"deviceId", deviceID},
      {"productCode", cfg_.ProductCode},
      {"currentVersion", cfg_.CurrentVersion},
      {"lastSeenPublishedAt", ""},
      {"platform", platform},
      {"arch", arch},
      {"channel", resolveChannel(cfg_.CurrentVersion)},
  };
  UpdateCheckResult result;
  auto r = requestJSONWithContext(ctx, "POST", "/api/v1/client/update/check", request,
                                  [&result](const Json& j) { return updateCheckResultFromJson(j, result); });
  if (!r) return std::unexpected(r.error());
  // Text fields are trimmed only after a successful decode.
  for (std::string* text : {&result.LatestVersion, &result.Changelog, &result.DownloadURL, &result.SHA256,
                            &result.PublishedAt, &result.Message}) {
    *text = trim(*text);
  }
  return result;
}

Result<> APIClient::SubmitWish(const Context& ctx, const std::string& deviceID, const std::string& feature,
                               const std::string& phone) {
  const std::string wish = trim(feature);
  // The trimmed wish must reach 10 by countCodePoints; a blank phone is left out of the request
  // entirely.
  if (countCodePoints(wish) < 10) return fail("期望功能至少需要10个字");
  const std::string tel = trim(phone);
  Json request{{"deviceId", deviceID}, {"productCode", cfg_.ProductCode}, {"feature", wish}};
  if (!tel.empty()) request["phone"] = tel;
  return requestJSONWithContext(ctx, "POST", "/api/v1/wish/submit", request, nullptr);
}

}  // namespace ivbk::auth
