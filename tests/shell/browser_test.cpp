#include "shell/browser.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "support/temp_dir.h"

namespace ivbk::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::array<PageFile, 2> kPages{{
    {"/index.html", "<!doctype html><title>t</title>"},
    {"/assets/app.js", "console.log(1)"},
}};

class BrowserServerTest : public ::testing::Test {
 protected:
  BrowserServerTest() : logger_(home_.home() / "log"), server_(app_, Pages(kPages), logger_) {
    setenv("TMPDIR", staging_.path().c_str(), 1);
    app_.startup(server_);
    EXPECT_TRUE(server_.start(std::nullopt));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
    client_->set_read_timeout(10, 0);
  }
  ~BrowserServerTest() override {
    server_.stop();
    app_.shutdown();
    unsetenv("TMPDIR");
  }

  httplib::Headers auth() const { return {{"X-Ivbk-Token", server_.token()}}; }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  Json call(const std::string& method, const Json& args) {
    auto res = client_->Post(("/api/call/" + method).c_str(), auth(), dumpJson(args), "application/json");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    return Json::parse(res->body);
  }

  Json upload(const std::string& batch, int entry, const std::string& path, const std::string& bytes) {
    const std::string target = "/api/upload/" + batch + "/file?entry=" + std::to_string(entry) +
                               "&path=" + httplib::detail::encode_query_param(path);
    auto res = client_->Post(target.c_str(), auth(), bytes, "application/octet-stream");
    EXPECT_TRUE(res);
    return Json::parse(res->body);
  }

  testing::FakeHome home_;
  testing::TempDir staging_;
  Logger logger_;
  app::App app_;
  BrowserServer server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(BrowserServerTest, ServesThePageAndTheBoundMethods) {
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><title>t</title>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(client_->Get("/assets/app.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(client_->Get("/missing.js")->status, 404);
  // Loopback answers go uncompressed even when the browser offers brotli or gzip.
  client_->set_decompress(false);
  auto offered = client_->Get("/assets/app.js", {{"Accept-Encoding", "br, gzip, deflate"}});
  ASSERT_TRUE(offered);
  EXPECT_FALSE(offered->has_header("Content-Encoding"));

  EXPECT_EQ(call("GetAppVersion", Json::array()), (Json{{"result", "26.10.301526"}}));
  EXPECT_EQ(call("Nope", Json::array()), (Json{{"error", "未知的方法: Nope"}}));
  EXPECT_EQ(call("ImportFiles", Json::array({"x"})),
            (Json{{"error", "调用 ImportFiles 失败: 第 1 个参数应为列表"}}));
  // The dialog is the one bound method with no meaning here; it answers, never hangs.
  EXPECT_TRUE(call("OpenImportFilesDialog", Json::array()).contains("error"));
  EXPECT_TRUE(server_.url().starts_with("http://127.0.0.1:" + std::to_string(server_.port()) + "/#token="));
  EXPECT_EQ(server_.token().size(), 64u);
}

TEST_F(BrowserServerTest, RequestsWithoutTheRightTokenHostOrOriginAreRefusedAndDoNothing) {
  const fs::path source = home_.home() / "in/a.pdf";
  testing::writeFile(source, "%PDF");
  const std::string importBody = dumpJson(Json::array({Json::array({source.string()})}));
  const std::string token = server_.token();
  const std::string wrong = std::string(token.size(), '0');
  struct Case {
    const char* name;
    httplib::Headers headers;
  };
  const std::vector<Case> cases = {
      {"no token", {}},
      {"wrong token", {{"X-Ivbk-Token", wrong}}},
      {"short token", {{"X-Ivbk-Token", token.substr(0, 10)}}},
      {"token in another header", {{"Authorization", token}}},
      {"foreign host", {{"X-Ivbk-Token", token}, {"Host", "evil.example:" + std::to_string(server_.port())}}},
      {"host on another port", {{"X-Ivbk-Token", token}, {"Host", "127.0.0.1:1"}}},
      {"foreign origin", {{"X-Ivbk-Token", token}, {"Origin", "http://evil.example"}}},
      {"null origin", {{"X-Ivbk-Token", token}, {"Origin", "null"}}},
  };
  for (const auto& c : cases) {
    auto res = client_->Post("/api/call/ImportFiles", c.headers, importBody, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 403) << c.name;
    EXPECT_EQ(client_->Post("/api/upload/begin", c.headers, "", "text/plain")->status, 403) << c.name;
  }
  EXPECT_FALSE(fs::exists(home_.configBase() / "kt_ivbk/library/a.pdf"));
  EXPECT_TRUE(fs::is_empty(staging_.path()));

  EXPECT_EQ(client_->Get("/api/events")->status, 403);
  EXPECT_EQ(client_->Get(("/api/events?token=" + wrong).c_str())->status, 403);
  EXPECT_EQ(client_->Get("/", {{"Host", "rebound.example"}})->status, 403);
  // The page itself needs no token, and localhost names this server too.
  EXPECT_EQ(client_->Get("/", {{"Host", "localhost:" + std::to_string(server_.port())}})->status, 200);
  EXPECT_EQ(client_->Post("/api/call/GetAppVersion",
                         {{"X-Ivbk-Token", token}, {"Origin", "http://localhost:" + std::to_string(server_.port())}},
                         "[]", "application/json")
                ->status,
            200);
}

// Collects the event stream on its own connection until "app:import:done" arrives.
class EventReader {
 public:
  EventReader(uint16_t port, const std::string& token) : client_("127.0.0.1", port) {
    client_.set_read_timeout(20, 0);
    thread_ = std::thread([this, token] {
      client_.Get(("/api/events?token=" + token).c_str(), [this](const char* data, size_t len) {
        std::lock_guard lock(mu_);
        text_.append(data, len);
        cv_.notify_all();
        return text_.find("event: app:import:done") == std::string::npos;
      });
    });
  }
  ~EventReader() {
    client_.stop();
    thread_.join();
  }
  bool waitFor(const std::string& needle) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return text_.find(needle) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
};

TEST_F(BrowserServerTest, UploadedFilesAreImportedLikeADrop) {
  EventReader events(server_.port(), server_.token());
  ASSERT_TRUE(events.waitFor(": connected"));

  const Json begun = Json::parse(client_->Post("/api/upload/begin", auth(), "", "text/plain")->body);
  const std::string batch = begun["result"]["batch"];
  EXPECT_EQ(upload(batch, 0, "a.pdf", "%PDF-a"), (Json{{"result", nullptr}}));
  EXPECT_EQ(upload(batch, 1, "2024/x/b.pdf", "%PDF-b"), (Json{{"result", nullptr}}));
  EXPECT_EQ(upload(batch, 1, "2024/c.txt", "text"), (Json{{"result", nullptr}}));
  EXPECT_EQ(upload(batch, 2, "a.pdf", "%PDF-other"), (Json{{"result", nullptr}}));
  for (const char* bad : {"../a.pdf", "/etc/a.pdf", "x/../../a.pdf", "a//b.pdf", "./a.pdf", "", "a\\..\\b.pdf"}) {
    EXPECT_EQ(upload(batch, 3, bad, "x")["error"], std::string("非法的上传路径: ") + bad) << bad;
  }
  // One entry is one chosen file or folder; a second top-level name in it is refused.
  EXPECT_EQ(upload(batch, 1, "2025/d.pdf", "x")["error"], "非法的上传路径: 2025/d.pdf");
  EXPECT_EQ(upload("00ff", 0, "a.pdf", "x")["error"], "上传批次不存在");

  auto finished = client_->Post(("/api/upload/" + batch + "/finish").c_str(), auth(), "", "text/plain");
  EXPECT_EQ(Json::parse(finished->body), (Json{{"result", nullptr}}));
  ASSERT_TRUE(events.waitFor("event: app:import:done"));

  const std::string text = events.text();
  const auto start = text.find("event: app:import:start\ndata: null\n\n");
  const auto done = text.find("event: app:import:done\ndata: ");
  ASSERT_NE(start, std::string::npos);
  ASSERT_GT(done, start);
  const auto dataAt = done + std::string("event: app:import:done\ndata: ").size();
  const Json result = Json::parse(text.substr(dataAt, text.find('\n', dataAt) - dataAt));
  const fs::path library = home_.configBase() / "kt_ivbk/library";
  ASSERT_EQ(result["imported"].size(), 2u);
  EXPECT_EQ(result["imported"][0]["path"], (library / "a.pdf").string());
  EXPECT_EQ(result["imported"][1]["subDir"], "2024/x");
  EXPECT_EQ(testing::readFile(library / "2024/x/b.pdf"), "%PDF-b");
  // The second a.pdf is named as the user chose it, not by the staging folder.
  EXPECT_EQ(result["skipped"], Json::parse(R"([{"path":"a.pdf","reason":"本次导入中重复"}])"));
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_TRUE(fs::is_empty(staging_.path()));
  EXPECT_EQ(Json::parse(client_->Post(("/api/upload/" + batch + "/finish").c_str(), auth(), "", "text/plain")->body),
            (Json{{"error", "上传批次不存在"}}));
}

TEST(BrowserPortTest, PortComesFromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<uint16_t> port;
    bool ok;
  };
  const Case cases[] = {{"", std::nullopt, true},   {"8080", 8080, true}, {"0", 0, true},
                        {"65536", std::nullopt, false}, {"80x", std::nullopt, false}, {"-1", std::nullopt, false}};
  for (const auto& c : cases) {
    setenv("IVBK_PORT", c.value, 1);
    auto p = browserPortFromEnv();
    ASSERT_EQ(p.has_value(), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(*p, c.port) << c.value;
    } else {
      EXPECT_EQ(p.error().message, std::string("IVBK_PORT 无效: ") + c.value);
    }
  }
  unsetenv("IVBK_PORT");
}

}  // namespace
}  // namespace ivbk::shell
