#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace ivbk::shell {
namespace {

// A host that keeps what reaches the page.
class KeepingHost final : public PageHost {
 public:
  void post(std::string message) override {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(message));
  }
  Result<std::vector<std::string>> openFilesDialog(const OpenDialogOptions& options) override {
    return std::vector<std::string>{options.title};
  }
  Result<> open() override { return {}; }
  void run() override {}
  void close() override {}

  std::vector<std::string> posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> posted_;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  PageBridgeTest() : logger_(dir_.path()), bridge_(logger_) {
    bridge_.dispatcher().bind("Add", [](int a, int b) { return a + b; });
    bridge_.dispatcher().bind("Fail", []() -> Result<> { return fail("不行"); });
  }

  testing::TempDir dir_;
  Logger logger_;
  Bridge bridge_;
  KeepingHost host_;
};

// The page's script channel: calls run off the caller's thread and come back as replies
// with their id; the window's own messages are handed back; anything else goes nowhere.
TEST_F(PageBridgeTest, CallsComeBackAsRepliesAndOtherMessagesGoToTheHost) {
  bridge_.attach(&host_, Bridge::Framing::Messages);
  EXPECT_FALSE(bridge_.receive(R"({"type":"call","id":7,"method":"Add","args":[2,3]})"));
  EXPECT_FALSE(bridge_.receive(R"({"type":"call","id":8,"method":"Fail"})"));
  for (const char* ignored : {R"({"type":"call","method":"Add","args":[1,2]})", R"({"type":"call","id":"9"})",
                              "[1]", "not json"}) {
    EXPECT_FALSE(bridge_.receive(ignored)) << ignored;
  }
  const auto own = bridge_.receive(R"({"type":"window","op":"minimise"})");
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["op"], "minimise");

  bridge_.finishCalls();
  auto posted = host_.posted();
  ASSERT_EQ(posted.size(), 2u);
  // The two calls ran on threads of their own, in either order.
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(Json::parse(posted[0]), (Json{{"error", "不行"}, {"type", "reply"}, {"id", 8}}));
  EXPECT_EQ(Json::parse(posted[1]), (Json{{"result", 5}, {"type", "reply"}, {"id", 7}}));

  // Once closing, no call starts.
  EXPECT_FALSE(bridge_.receive(R"({"type":"call","id":10,"method":"Add","args":[1,1]})"));
  bridge_.finishCalls();
  EXPECT_EQ(host_.posted().size(), 2u);
}

// A call learns that its page has gone (reloaded, or the program closing), so that long
// work for it can stop; a call of the new page does not. A result given as text arrives
// as it stands.
TEST_F(PageBridgeTest, CallsSeeTheirPageGoAndTextResultsPassAsTheyStand) {
  std::atomic<int> left{0};
  bridge_.dispatcher().bind("Wait", [&left]() {
    const Abandoned gone = currentCallWatch();
    for (int i = 0; i < 1000 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (gone()) ++left;
    return JsonText{R"([{"a":1}])"};
  });
  bridge_.attach(&host_, Bridge::Framing::Messages);
  bridge_.receive(R"({"type":"call","id":1,"method":"Wait"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bridge_.pageLoading();
  bridge_.receive(R"({"type":"call","id":2,"method":"Add","args":[1,1]})");
  bridge_.finishCalls();
  EXPECT_EQ(left.load(), 1);
  auto posted = host_.posted();
  ASSERT_EQ(posted.size(), 2u);
  const std::string& first = Json::parse(posted[0])["id"] == 1 ? posted[0] : posted[1];
  EXPECT_EQ(first, R"({"result":[{"a":1}],"type":"reply","id":1})");
  // Browser mode's calls are answered on the caller's thread, under the caller's watch.
  const CallWatch gone([] { return true; });
  EXPECT_EQ(bridge_.answer("Wait", "[]"), R"({"result":[{"a":1}]})");
  EXPECT_EQ(left.load(), 2);
}

TEST_F(PageBridgeTest, EventsAreFramedForTheirHostAndNothingReachesADetachedOne) {
  const Json payload{{"path", "it's \"x\"');.pdf"}};
  bridge_.attach(&host_, Bridge::Framing::Messages);
  bridge_.emit("app:import:done", payload);
  bridge_.attach(&host_, Bridge::Framing::EventStream);
  bridge_.emit("app:import:done", payload);
  bridge_.detach(&host_);
  bridge_.emit("app:import:done", payload);

  const auto posted = host_.posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(Json::parse(posted[0]), (Json{{"type", "event"}, {"name", "app:import:done"}, {"payload", payload}}));
  EXPECT_EQ(posted[1], "event: app:import:done\ndata: " + dumpJson(payload) + "\n\n");
  EXPECT_EQ(bridge_.answer("Add", "[4,5]"), R"({"result":9})");
  EXPECT_EQ(bridge_.answer("Add", "[4"), R"({"error":"调用 Add 失败: 参数不是有效的 JSON"})");
}

TEST_F(PageBridgeTest, DropsAndTheDialogGoThroughTheBridge) {
  std::vector<std::string> dropped;
  bridge_.onFileDrop([&](int, int, const std::vector<std::string>& paths) { dropped = paths; });
  bridge_.drop(1, 2, {"/a.pdf", "/b"});
  EXPECT_EQ(dropped, (std::vector<std::string>{"/a.pdf", "/b"}));

  // Without a host the dialog answers as cancelled rather than failing the call.
  EXPECT_EQ(bridge_.openMultipleFilesDialog({.title = "t"}), std::vector<std::string>{});
  bridge_.attach(&host_, Bridge::Framing::Messages);
  EXPECT_EQ(bridge_.openMultipleFilesDialog({.title = "t"}), std::vector<std::string>{"t"});
}

}  // namespace
}  // namespace ivbk::shell
