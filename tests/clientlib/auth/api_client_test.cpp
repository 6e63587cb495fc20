/*
 * Exercises APIClient against a local ServiceStub, which records each request it receives and
 * answers with a configured release or a per-path reply. Each test builds a client with clientFor
 * and calls CheckAppUpdate or SubmitWish. It then checks the returned result or error message, and
 * what the stub saw: path, content type and the JSON body, including the order of its keys.
 * Failures are read from error().message, so the tests pin down which text ends up there for a
 * service answer, a transport failure or a refused address.
 */
#include "clientlib/auth/api_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/service_stub.h"

namespace ivbk::auth {
namespace {

using testing::ServiceStub;
using namespace std::chrono_literals;

// Builds a client from only a base address and a current version. The default version has no -rc
// suffix, so requests made with it go on the stable channel. The 8-second limit is shortened only
// where a test waits on a silent server.
APIClient clientFor(const std::string& base, const std::string& version = "26.10.301526",
                    std::chrono::milliseconds timeout = 8s) {
  ClientConfig cfg;
  cfg.ServerURL = base;
  cfg.CurrentVersion = version;
  return APIClient(cfg, timeout);
}

// Collects the object's keys in iteration order. The expected lists below are not alphabetical, so
// comparing against them checks the order in which the client wrote the fields.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(APIClientTest, UpdateCheckSendsTheRequestAndTrimsTheAnswer) {
  ServiceStub stub;
  // Each field carries surrounding spaces, a tab or a trailing newline, so each expectation below
  // shows that the client trims it before returning it.
  stub.setRelease({.version = " 26.11.1 ", .downloadUrl = "\thttps://dl.example/ivbk ", .sha256 = " ab12 ",
                   .changelog = "修复若干问题\n", .publishedAt = " 2026-11-01 ", .force = true});
  // Trailing slashes of the base address do not double the path's.
  APIClient client = clientFor(stub.baseURL() + "//");
  auto r = client.CheckAppUpdate(Context::Background(), "device-1", "linux", "amd64");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->HasUpdate);
  EXPECT_TRUE(r->ForceUpdate);
  EXPECT_EQ(r->LatestVersion, "26.11.1");
  EXPECT_EQ(r->DownloadURL, "https://dl.example/ivbk");
  EXPECT_EQ(r->SHA256, "ab12");
  EXPECT_EQ(r->Changelog, "修复若干问题");
  EXPECT_EQ(r->PublishedAt, "2026-11-01");
  EXPECT_EQ(r->Message, "发现新版本");
  // The serialised result follows a fixed key order, hasUpdate first and message last, and holds
  // the trimmed values.
  EXPECT_EQ(dumpJson(toJson(*r)),
            R"({"hasUpdate":true,"latestVersion":"26.11.1","forceUpdate":true,"changelog":"修复若干问题",)"
            R"("downloadUrl":"https://dl.example/ivbk","sha256":"ab12","publishedAt":"2026-11-01","message":"发现新版本"})");

  // A single recorded request shows the check is sent once. Its path shows that the two trailing
  // slashes of the base were not carried into it.
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/client/update/check");
  EXPECT_EQ(requests[0].contentType, "application/json");
  const Json sent = Json::parse(requests[0].body);
  EXPECT_EQ(keysOf(sent), (std::vector<std::string>{"deviceId", "productCode", "currentVersion",
                                                     "lastSeenPublishedAt", "platform", "arch", "channel"}));
  // Fields the caller did not pass are filled by the client: productCode ivbk, an empty
  // lastSeenPublishedAt, the configured version, and stable as the channel for that version.
  EXPECT_EQ(sent, Json::parse(R"({"deviceId":"device-1","productCode":"ivbk","currentVersion":"26.10.301526",
      "lastSeenPublishedAt":"","platform":"linux","arch":"amd64","channel":"stable"})"));
}

TEST(APIClientTest, ReleaseCandidatesAskOnTheBetaChannel) {
  struct Case {
    const char* version;
    const char* channel;
  } cases[] = {{"26.10.301526", "stable"}, {"26.11.0-rc", "beta"}, {" 26.11.0-rc\n", "beta"},
               {"26.11.0-RC", "stable"}, {"26.11.0-rc1", "stable"}, {"", "stable"}};
  // resolveChannel trims the version and picks beta only for a lowercase -rc at the very end. -RC,
  // -rc1 and an empty version all stay on stable.
  for (const auto& c : cases) EXPECT_EQ(resolveChannel(c.version), c.channel) << c.version;

  ServiceStub stub;
  APIClient client = clientFor(stub.baseURL(), "26.11.0-rc");
  ASSERT_TRUE(client.CheckAppUpdate(Context::Background(), "d", "linux", "amd64"));
  // The channel chosen from the configured version is the one that reaches the body actually sent.
  EXPECT_EQ(stub.bodies(ServiceStub::kCheckPath).at(0)["channel"], "beta");
}

TEST(APIClientTest, FailedAnswersGiveTheServicesOwnWords) {
  // Three MiB is larger than kMaxResponseBytes, so the last case shows that the error text is the
  // cut-off prefix of the body.
  const std::string big(3 * 1024 * 1024, 'x');
  struct Case {
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {500, R"({"msg":" 服务维护中 ","error":"e","message":"m"})", "服务维护中"},
      {500, R"({"msg":"  ","error":"参数错误","message":"m"})", "参数错误"},
      {400, R"({"msg":5,"message":"版本号无效"})", "版本号无效"},
      {500, R"({"code":7})", R"({"code":7})"},
      {502, " 网关错误\n", "网关错误"},
      {500, "", "服务返回状态码 500"},
      {404, " \n ", "服务返回状态码 404"},
      // Only the first 2 MiB of an answer are read.
      {500, big, big.substr(0, kMaxResponseBytes)},
  };
  ServiceStub stub;
  APIClient client = clientFor(stub.baseURL());
  // The cases fix the order in which the message is taken: a non-blank string msg, then error,
  // then message. A JSON body with none of these is returned whole, plain text is trimmed, and a
  // blank body falls back to a text carrying the status code.
  for (const auto& c : cases) {
    // The reply is labelled text/plain even when it holds JSON, so the content type does not
    // decide whether the body is read as JSON.
    stub.setReply(ServiceStub::kCheckPath, {.status = c.status, .body = c.body, .contentType = "text/plain"});
    auto r = client.CheckAppUpdate(Context::Background(), "d", "linux", "amd64");
    ASSERT_FALSE(r) << c.body.substr(0, 40);
    EXPECT_EQ(r.error().message, c.expected) << c.body.substr(0, 40);
  }
}

TEST(APIClientTest, SuccessfulAnswersAreReadOnlyWhenNotBlank) {
  struct Case {
    std::string body;
    std::string errorPrefix;  // empty: success without an update
  } cases[] = {
      {"", ""},
      {" \r\n", ""},
      {"null", ""},
      {R"({"hasUpdate":false,"extra":[1,2]})", ""},
      {"<html>", "解析响应失败: "},
      {R"({"hasUpdate":"yes"})", "解析响应失败: 字段 hasUpdate 应为布尔值"},
      {R"(["hasUpdate"])", "解析响应失败: 应答不是 JSON 对象"},
      {R"({"message":")" + std::string(3 * 1024 * 1024, 'a') + R"("})", "解析响应失败: "},
  };
  ServiceStub stub;
  APIClient client = clientFor(stub.baseURL());
  // With status 200, an empty, whitespace-only or null body counts as no update, and unknown keys
  // such as extra are ignored. A body that is not JSON, a non-boolean hasUpdate, an array, or JSON
  // cut at the response limit all fail with the parse-failure prefix.
  for (const auto& c : cases) {
    stub.setReply(ServiceStub::kCheckPath, {.status = 200, .body = c.body});
    auto r = client.CheckAppUpdate(Context::Background(), "d", "linux", "amd64");
    if (c.errorPrefix.empty()) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().message;
      EXPECT_FALSE(r->HasUpdate);
      EXPECT_EQ(r->LatestVersion, "");
    } else {
      ASSERT_FALSE(r) << c.body.substr(0, 40);
      EXPECT_TRUE(r.error().message.starts_with(c.errorPrefix)) << r.error().message;
    }
  }
}

TEST(APIClientTest, WishesNeedTenCharactersAndDropAnEmptyPhone) {
  ServiceStub stub;
  APIClient client = clientFor(stub.baseURL());

  // Nine characters after trimming are refused even though they take 27 bytes in UTF-8, so the
  // minimum is counted in characters. The refusal comes before anything is sent.
  auto tooShort = client.SubmitWish(Context::Background(), "d", "  一二三四五六七八九  ", "138");
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error().message, "期望功能至少需要10个字");
  EXPECT_TRUE(stub.requests().empty());

  // Feature and phone are trimmed before sending. A phone that is blank after trimming leaves the
  // phone key out of the body altogether.
  ASSERT_TRUE(client.SubmitWish(Context::Background(), "d", " 一二三四五六七八九十 ", " 13800000000 "));
  ASSERT_TRUE(client.SubmitWish(Context::Background(), "d", "abcdefghij", "  "));
  const auto wishes = stub.bodies(ServiceStub::kWishPath);
  ASSERT_EQ(wishes.size(), 2u);
  EXPECT_EQ(keysOf(wishes[0]), (std::vector<std::string>{"deviceId", "productCode", "feature", "phone"}));
  EXPECT_EQ(wishes[0]["feature"], "一二三四五六七八九十");
  EXPECT_EQ(wishes[0]["phone"], "13800000000");
  EXPECT_EQ(keysOf(wishes[1]), (std::vector<std::string>{"deviceId", "productCode", "feature"}));

  // A refusal by the service is reported through its error field, as for the update check.
  stub.setReply(ServiceStub::kWishPath, {.status = 429, .body = R"({"error":"提交过于频繁"})"});
  auto refused = client.SubmitWish(Context::Background(), "d", "abcdefghij", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "提交过于频繁");
}

TEST(APIClientTest, TransportFailuresAreNetworkErrors) {
  ServiceStub stub;
  // A silent reply never answers, so only the client's own timeout can end the call.
  stub.setReply(ServiceStub::kCheckPath, {.silent = true});
  // The limit is the client's; a short one keeps the suite quick.
  APIClient silent = clientFor(stub.baseURL(), "1", 300ms);
  const auto started = std::chrono::steady_clock::now();
  auto timedOut = silent.CheckAppUpdate(Context::Background(), "d", "linux", "amd64");
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().message.starts_with("网络请求失败: ")) << timedOut.error().message;
  // The call must end well before 5 s: far past the 300 ms limit, yet short of the default 8 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // A port nobody listens on.
  std::string closed;
  {
    // The stub is destroyed at the end of the block, so its address points to a port that no
    // longer accepts connections.
    ServiceStub gone;
    closed = gone.baseURL();
  }
  auto refused = clientFor(closed).SubmitWish(Context::Background(), "d", "abcdefghij", "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("网络请求失败: ")) << refused.error().message;

  Context cancelled;
  cancelled.cancel();
  // A context cancelled before the call gives the fixed cancelled text under the network-failure
  // prefix.
  auto given = clientFor(stub.baseURL()).SubmitWish(cancelled, "d", "abcdefghij", "");
  ASSERT_FALSE(given);
  EXPECT_EQ(given.error().message, "网络请求失败: 请求已取消");
}

TEST(APIClientTest, OnlyHttpsLeavesThisMachine) {
  struct Case {
    const char* base;
    bool allowed;
  } cases[] = {
      {"http://service.example", false}, {"ftp://service.example", false}, {"http://127.0.0.2", true},
      {"http://localhost", true},        {"http://[::1]", true},          {"https://service.example", true},
      {"http://127.0.0.1.example", false},
  };
  for (const auto& c : cases) {
    // checkTransport lets HTTPS through for any host but plain HTTP only for the loopback hosts
    // listed, such as localhost. A public name that merely begins with a loopback address is
    // refused, as is any other scheme.
    auto parsed = parseURL(std::string(c.base) + "/x");
    ASSERT_TRUE(parsed) << c.base;
    EXPECT_EQ(checkTransport(*parsed).has_value(), c.allowed) << c.base;
  }
  auto r = clientFor("http://service.example").CheckAppUpdate(Context::Background(), "d", "linux", "amd64");
  ASSERT_FALSE(r);
  // A refused scheme surfaces as a request-creation failure before any connection is made, and so
  // does an address that does not parse.
  EXPECT_EQ(r.error().message, "创建请求失败: 仅允许使用 HTTPS 地址");
  auto bad = clientFor("not an address").SubmitWish(Context::Background(), "d", "abcdefghij", "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("创建请求失败: ")) << bad.error().message;

  // HTTPS to a server whose certificate no authority vouches for: nothing reaches it.
  ServiceStub untrusted(ServiceStub::Scheme::HttpsSelfSigned);
  auto unverified = clientFor(untrusted.baseURL()).SubmitWish(Context::Background(), "d", "abcdefghij", "");
  ASSERT_FALSE(unverified);
  EXPECT_TRUE(unverified.error().message.starts_with("网络请求失败: SSL certificate problem: "))
      << unverified.error().message;
  EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
}  // namespace ivbk::auth
