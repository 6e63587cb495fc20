/*
 * Exercises the app's online calls (update check, wish submission and their page bindings) against
 * a local ServiceStub whose address is handed over through IVBK_SERVICE_URL. Each test runs under
 * a FakeHome, so the device identifier file the app writes lands in a throwaway config folder. The
 * App must see startup() with a shell before any request can go out; earlier calls fail with the
 * uninitialised-client error. The stub records each request body per path, so tests can check what
 * was sent as well as what came back.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/app.h"
#include "app/bindings.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/service_stub.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

using testing::FakeHome;
using testing::RecordingShell;
using testing::ScopedEnv;
using testing::ServiceStub;

// Two App objects run one after the other under the same FakeHome: the identifier made on the
// first run is saved in auth_state.json and must come back unchanged on the second, in both check
// requests and the wish. The stub's release 26.11.1 is newer than the reported current version
// 26.10.301526, hence HasUpdate. The three-character wish is refused before sending, which is why
// the stub holds only one wish body.
TEST(AppOnlineTest, CheckAndWishCarryOneDeviceIdentifierKeptAcrossRuns) {
  FakeHome home;
  ServiceStub stub;
  ScopedEnv service("IVBK_SERVICE_URL", stub.baseURL());
  stub.setRelease({.version = "26.11.1", .downloadUrl = "https://dl.example/ivbk", .sha256 = "ab"});
  RecordingShell shell;
  {
    App app;
    EXPECT_EQ(app.CheckAppUpdate().error().message, "服务客户端未初始化");
    app.startup(shell);
    auto update = app.CheckAppUpdate();
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_TRUE(update->HasUpdate);
    EXPECT_EQ(update->LatestVersion, "26.11.1");
    ASSERT_TRUE(app.SubmitWish("希望能够按季度汇总发票金额", "13800000000"));
    EXPECT_EQ(app.SubmitWish("太短了", "").error().message, "期望功能至少需要10个字");
  }
  {
    App again;
    again.startup(shell);
    ASSERT_TRUE(again.CheckAppUpdate());
  }

  const auto checks = stub.bodies(ServiceStub::kCheckPath);
  const auto wishes = stub.bodies(ServiceStub::kWishPath);
  ASSERT_EQ(checks.size(), 2u);
  ASSERT_EQ(wishes.size(), 1u);
  const std::string id = checks[0]["deviceId"];
  EXPECT_TRUE(std::regex_match(id, std::regex("device-[0-9a-f]{32}"))) << id;
  EXPECT_EQ(checks[1]["deviceId"], id);
  EXPECT_EQ(wishes[0]["deviceId"], id);
  EXPECT_EQ(checks[0]["platform"], "linux");
  EXPECT_EQ(checks[0]["arch"], kBuildArch);
  EXPECT_EQ(checks[0]["currentVersion"], "26.10.301526");
  EXPECT_EQ(Json::parse(testing::readFile(home.configBase() / "kt_ivbk/auth_state.json"))["deviceId"], id);
  // Personal data stays out of the log.
  for (const auto& line : shell.logLines()) {
    EXPECT_EQ(line.find(id), std::string::npos) << line;
    EXPECT_EQ(line.find("13800000000"), std::string::npos) << line;
  }
}

TEST(AppOnlineTest, UnreachableServiceIsANetworkError) {
  FakeHome home;
  std::string closed;
  {
    // The stub is destroyed at the end of this block, so its base URL points at a port nobody
    // listens on any more.
    ServiceStub gone;
    closed = gone.baseURL();
  }
  ScopedEnv service("IVBK_SERVICE_URL", closed);
  RecordingShell shell;
  App app;
  app.startup(shell);
  auto r = app.CheckAppUpdate();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("网络请求失败: ")) << r.error().message;
}

TEST(AppOnlineTest, MethodsAreBoundForThePage) {
  FakeHome home;
  ServiceStub stub;
  ScopedEnv service("IVBK_SERVICE_URL", stub.baseURL());
  App app;
  // The Dispatcher calls methods by name with a JSON array of arguments, as the page would.
  shell::Dispatcher d;
  registerBindings(d, app);
  // Before start-up: no client to ask, and an update has nobody to report to.
  EXPECT_EQ(d.call("CheckAppUpdate", Json::array()).error().message, "服务客户端未初始化");
  // StartAppUpdate before startup yields a JSON null rather than an error.
  EXPECT_EQ(*d.call("StartAppUpdate", Json::array({"https://updates.example/ivbk", "00"})), nullptr);

  RecordingShell shell;
  app.startup(shell);
  // The stub here has no release set, so the check answers with an empty "no update" object; the
  // exact key order of the JSON is part of what is checked.
  const auto check = d.call("CheckAppUpdate", Json::array());
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(dumpJson(*check), R"({"hasUpdate":false,"latestVersion":"","forceUpdate":false,"changelog":"",)"
                              R"("downloadUrl":"","sha256":"","publishedAt":"","message":"当前已是最新版本"})");
  EXPECT_EQ(*d.call("SubmitWish", Json::array({"希望能够按季度汇总发票金额", ""})), nullptr);
  // A null phone number is accepted as an argument; only the too-short wish text is refused. No
  // call here sends an event to the shell.
  EXPECT_EQ(d.call("SubmitWish", Json::array({"短", nullptr})).error().message, "期望功能至少需要10个字");
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace ivbk::app
