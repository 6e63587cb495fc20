#include "shell/browser.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include <re2/re2.h>

#include "app/bindings.h"
#include "parser/pool.h"
#include "shell/exit_deadline.h"
#include "shell/uploads.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace ivbk::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RawClient;

constexpr std::array<PageFile, 2> kPages{{
    {"/index.html", "<!doctype html><title>t</title>"},
    {"/assets/app.js", "console.log(1)"},
}};

class BrowserServerTest : public ::testing::Test {
 protected:
  BrowserServerTest() : logger_(home_.home() / "log"), bridge_(logger_), server_(bridge_, Pages(kPages)) {
    app::registerBindings(bridge_.dispatcher(), app_);
    setenv("TMPDIR", staging_.path().c_str(), 1);
    app_.startup(bridge_);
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

  // The head of a request as a client on this machine would send it by hand.
  std::string head(const std::string& requestLine, const std::string& headers = "") const {
    return requestLine + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers + "\r\n";
  }

  // A client of its own that waits no longer than a page would for an answer.
  Result<Json> quickCall(const std::string& method) {
    httplib::Client quick("127.0.0.1", server_.port());
    quick.set_connection_timeout(3, 0);
    quick.set_read_timeout(3, 0);
    auto res = quick.Post(("/api/call/" + method).c_str(), auth(), "[]", "application/json");
    if (!res) return fail(httplib::to_string(res.error()));
    return Json::parse(res->body);
  }

  std::string beginBatch() {
    return Json::parse(client_->Post("/api/upload/begin", auth(), "", "text/plain")->body)["result"]["batch"];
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
  Bridge bridge_;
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
  // Sent by hand, as no client library would: a header given twice (the good value first,
  // so a check that reads the first passes it), and a token with more after a NUL.
  const struct {
    const char* name;
    std::string headers;
    const char* status;
  } raw[] = {
      {"the token alone", "X-Ivbk-Token: " + token + "\r\n", "HTTP/1.1 200 "},
      {"two hosts", "X-Ivbk-Token: " + token + "\r\nHost: evil.example\r\n", "HTTP/1.1 403 "},
      {"two origins", "X-Ivbk-Token: " + token + "\r\nOrigin: http://" + host() + "\r\nOrigin: http://evil.example\r\n",
       "HTTP/1.1 403 "},
      {"two tokens", "X-Ivbk-Token: " + token + "\r\nX-Ivbk-Token: " + wrong + "\r\n", "HTTP/1.1 403 "},
      {"token, NUL and more", "X-Ivbk-Token: " + token + std::string("\0more", 5) + "\r\n", "HTTP/1.1 403 "},
  };
  for (const auto& c : raw) {
    RawClient client(server_.port());
    client.send(head("POST /api/call/GetAppVersion", c.headers + "Content-Length: 2\r\n") + "[]");
    const std::string got = client.readUntil("\r\n\r\n", 5s);
    EXPECT_TRUE(got.starts_with(c.status)) << c.name << ": " << got;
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

// A local process without the token holds connections open and sends a header byte
// every two seconds; each read is within the socket's time-out, but it must not take the
// threads that answer the page.
// A client that gives up on a call (closes its connection) is seen by the call, which
// can then stop its remaining work.
TEST_F(BrowserServerTest, ACallSeesItsClientLeave) {
  std::atomic<bool> left{false};
  bridge_.dispatcher().bind("Wait", [&left]() {
    const Abandoned gone = currentCallWatch();
    for (int i = 0; i < 1000 && !gone(); ++i) std::this_thread::sleep_for(10ms);
    left = gone();
  });
  {
    RawClient client(server_.port());
    client.send(head("POST /api/call/Wait", "X-Ivbk-Token: " + server_.token() + "\r\nContent-Length: 2\r\n") + "[]");
    std::this_thread::sleep_for(200ms);
  }
  for (int i = 0; i < 500 && !left; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(left);
}

TEST_F(BrowserServerTest, SlowClientsWithoutTheTokenDoNotKeepCallsWaiting) {
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawClient>(server_.port()));
    std::this_thread::sleep_for(20ms);  // taken in one by one, as a patient attacker would
  }
  std::atomic<bool> done{false};
  std::thread dribbler([&] {
    const std::string text = "POST /api/call/ImportFiles HTTP/1.1\r\nX-Pad: " + std::string(100, 'a');
    for (size_t i = 0; !done && i < text.size(); ++i) {
      for (auto& c : slow) c->send(text.substr(i, 1));
      for (int t = 0; t < 20 && !done; ++t) std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(2500ms);  // every connection has sent its second byte
  auto answer = quickCall("GetAppVersion");
  done = true;
  dribbler.join();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (Json{{"result", "26.10.301526"}}));
}

TEST_F(BrowserServerTest, ManyEventStreamsDoNotKeepCallsWaiting) {
  std::vector<std::unique_ptr<RawClient>> streams;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(std::make_unique<RawClient>(server_.port()));
    streams.back()->send(head("GET /api/events?token=" + server_.token()));
    ASSERT_NE(streams.back()->readUntil(": connected", 5s).find(": connected"), std::string::npos) << "stream " << i;
  }
  auto answer = quickCall("GetAppVersion");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, (Json{{"result", "26.10.301526"}}));

  // The newest sixteen stay open and get events; the ones they replaced were ended.
  bridge_.emit("app:test", Json{{"n", 1}});
  for (size_t i = 0; i < streams.size(); ++i) {
    const bool kept = i >= streams.size() - 16;
    const std::string& got = kept ? streams[i]->readUntil("data: {\"n\":1}", 5s) : streams[i]->readToEnd(5s);
    EXPECT_EQ(got.find("data: {\"n\":1}") != std::string::npos, kept) << "stream " << i;
    EXPECT_EQ(streams[i]->closed(), !kept) << "stream " << i;
  }
  // Only the target as the page sends it is an event stream; anything else is no stream.
  RawClient disguised(server_.port());
  disguised.send(head("GET /api/%65vents?token=" + server_.token()));
  EXPECT_TRUE(disguised.readUntil("\r\n", 5s).starts_with("HTTP/1.1 400 "));
}

TEST_F(BrowserServerTest, CallBodiesAreCappedAndUploadsHaveTheirOwnCap) {
  const std::string token = "X-Ivbk-Token: " + server_.token() + "\r\n";
  RawClient huge(server_.port());
  huge.send(head("POST /api/call/ImportFiles", token + "Content-Length: 104857600\r\n") + "[[");
  const std::string refusal = huge.readToEnd(5s);
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 413 ")) << refusal;
  EXPECT_TRUE(refusal.ends_with(R"({"error":"请求内容过大: 超过 32 MB"})")) << refusal;
  EXPECT_TRUE(huge.closed());

  // A scan larger than any call still uploads; a file past the upload cap does not.
  const std::string batch = beginBatch();
  const std::string scan((size_t{32} << 20) + 1, 's');
  EXPECT_EQ(upload(batch, 0, "scan.pdf", scan), (Json{{"result", nullptr}}));
  RawClient tooLarge(server_.port());
  tooLarge.send(head("POST /api/upload/" + batch + "/file?entry=1&path=big.pdf",
                     token + "Content-Length: " + std::to_string(size_t{300} << 20) + "\r\n"));
  EXPECT_TRUE(tooLarge.readToEnd(5s).ends_with(R"({"error":"上传文件过大: 超过 256 MB"})")) << tooLarge.readToEnd(0ms);

  std::vector<uintmax_t> staged;
  for (const auto& e : fs::recursive_directory_iterator(staging_.path())) {
    if (e.is_regular_file()) staged.push_back(e.file_size());
  }
  EXPECT_EQ(staged, std::vector<uintmax_t>{scan.size()});
}

TEST_F(BrowserServerTest, UnfinishedBatchesAreCappedAndOldOnesSweptAtStart) {
  for (int i = 0; i < 16; ++i) beginBatch();
  EXPECT_EQ(Json::parse(client_->Post("/api/upload/begin", auth(), "", "text/plain")->body),
            (Json{{"error", "上传批次过多: 已有 16 个未完成的上传，请稍后再试"}}));

  // What a run that was killed left behind goes at the next start; the batches of a run
  // still going are recent and stay.
  const fs::path crashed = staging_ / (std::string(kStagingPrefix) + "crashed");
  testing::writeFile(crashed / "0/a.pdf");
  for (const fs::path& p : {crashed / "0/a.pdf", crashed / "0", crashed}) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - 1h);
  }
  Bridge nextBridge(logger_);
  BrowserServer next(nextBridge, Pages(kPages));
  ASSERT_TRUE(next.start(std::nullopt));
  EXPECT_FALSE(fs::exists(crashed));
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(staging_.path())) left += e.is_directory();
  EXPECT_EQ(left, 16u);
  next.stop();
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

// The first line the program writes, waiting at most `wait`.
std::string readLine(int fd, std::chrono::seconds wait) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char c = 0;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || ::read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

// Waits up to 15 seconds for the child to end: its wait status and the seconds it took
// (SIGKILL and 1e9 when it did not end).
std::pair<int, double> waitForExit(pid_t child) {
  const auto start = std::chrono::steady_clock::now();
  int status = -1;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(15)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return {status, 1e9};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// The whole browser-mode run in a child process, as the program runs it, ended with
// SIGTERM while its recognition worker is stuck (this one never answers; its time limit is
// 20 seconds away).
TEST(BrowserModeTest, SigtermEndsTheProgramWithinSecondsWhileAWorkerIsStuck) {
  testing::FakeHome home;
  unsetenv("IVBK_PORT");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    parser::setWorkerCommand({"/bin/sh", {"-c", "exec sleep 60"}});
    Logger logger(home.home() / "log");
    app::App app;
    Bridge bridge(logger);
    app::registerBindings(bridge.dispatcher(), app);
    const Lifecycle lifecycle{.startup = [&app](Shell& sh) { app.startup(sh); },
                              .beginShutdown = [&app] { app.beginShutdown(); },
                              .shutdown = [&app] { app.shutdown(); }};
    _exit(runBrowserMode(bridge, Pages(kPages), lifecycle, logger) ? 0 : 1);
  }
  ::close(out[1]);
  auto stop = [&](int sig) {
    ::kill(child, sig);
    return waitForExit(child);
  };

  const std::string line = readLine(out[0], std::chrono::seconds(20));
  ::close(out[0]);
  int port = 0;
  std::string token;
  if (!RE2::PartialMatch(line, R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))", &port, &token)) {
    stop(SIGKILL);
    FAIL() << "no address line: " << line;
  }
  const httplib::Headers auth{{"X-Ivbk-Token", token}};
  const std::string paths = dumpJson(Json::array({Json::array({"/in/stuck.pdf"})}));
  auto stuck = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    auto res = c.Post("/api/call/ParseInvoiceFiles", auth, paths, "application/json");
    return res ? res->body : std::string();
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The other calls are answered meanwhile.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  auto version = client.Post("/api/call/GetAppVersion", auth, "[]", "application/json");
  ASSERT_TRUE(version);
  EXPECT_EQ(Json::parse(version->body), (Json{{"result", "26.10.301526"}}));

  const auto [status, seconds] = stop(SIGTERM);
  EXPECT_LT(seconds, std::chrono::duration<double>(kShutdownGrace).count() + 2);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Ended by shutdown itself, not cut short by the deadline.
  const std::string log = testing::readFile(home.home() / "log" / "ivbk.log");
  EXPECT_NE(log.find("应用退出"), std::string::npos) << log;
  EXPECT_EQ(log.find("退出超时"), std::string::npos) << log;
  // The stuck file's call was answered (the record says why) or cut off with the server.
  ASSERT_EQ(stuck.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const std::string body = stuck.get();
  if (!body.empty()) {
    EXPECT_NE(body.find("程序正在退出，识别已取消"), std::string::npos) << body;
  }
}

TEST(ExitDeadlineTest, EndsAProcessThatDoesNotFinishClosing) {
  testing::TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Logger logger(dir.path());
    const ExitDeadline deadline(std::chrono::milliseconds(200), logger);
    std::this_thread::sleep_for(std::chrono::seconds(30));  // a task that does not end
    _exit(7);
  }
  const auto [status, seconds] = waitForExit(child);
  EXPECT_LT(seconds, 5);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(testing::readFile(dir / "ivbk.log").find("退出超时，强制结束进程"), std::string::npos);

  // Closing that finishes in time disarms it.
  Logger logger(dir.path());
  { const ExitDeadline deadline(std::chrono::milliseconds(100), logger); }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace ivbk::shell
