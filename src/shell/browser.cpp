#include "shell/browser.h"

#include <openssl/crypto.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "shell/http_gate.h"
#include "shell/uploads.h"

namespace ivbk::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTokenHeader = "X-Ivbk-Token";
constexpr size_t kMaxQueuedEvents = 1000;
constexpr auto kHeartbeat = std::chrono::seconds(15);
// A call's arguments are JSON text; the largest, an export of every shown row, stays far
// below this.
constexpr size_t kMaxCallBody = size_t{32} << 20;
// Invoice files (scans and photos among them) run to tens of megabytes at most.
constexpr size_t kMaxUploadBody = size_t{256} << 20;
// A tab closed without a word is only noticed at its stream's next write, so a new stream
// beyond this many ends the one open longest rather than being turned away.
constexpr size_t kMaxEventStreams = 16;

HttpLimits httpLimits() {
  HttpLimits limits;
  limits.callWorkers = 8;
  // Room beside the open streams for the requests that replace them.
  limits.longLivedWorkers = kMaxEventStreams + 4;
  return limits;
}

void sendJsonText(httplib::Response& res, std::string body, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // Moved in, not copied: a large answer (tens of megabytes of records) is held once.
  res.body = std::move(body);
  res.set_header("Content-Type", "application/json; charset=utf-8");
}

void sendJson(httplib::Response& res, const Json& body, int status = 200) { sendJsonText(res, dumpJson(body), status); }

void sendError(httplib::Response& res, const std::string& message) {
  sendJson(res, Json{{"error", message}});
}

void forbid(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden", "text/plain; charset=utf-8");
}

bool isUpload(const httplib::Request& req) {
  return req.path.starts_with("/api/upload/") && req.path.ends_with("/file");
}

// Only the API takes a body; the page's own files are fetched without one.
size_t bodyLimit(const httplib::Request& req) {
  if (!req.path.starts_with("/api/")) return 0;
  return isUpload(req) ? kMaxUploadBody : kMaxCallBody;
}

void refuseBody(const httplib::Request& req, httplib::Response& res, size_t limit) {
  const std::string text = limit == 0 ? std::string("请求不接受内容")
                                      : fmt::format("{}过大: 超过 {} MB", isUpload(req) ? "上传文件" : "请求内容",
                                                    limit >> 20);
  sendJson(res, Json{{"error", text}}, 413);
}

// The event stream is the one request that holds its connection; it is known by its
// target exactly as the page sends it.
bool isEventStream(std::string_view method, std::string_view target) {
  return method == "GET" && target.substr(0, target.find('?')) == "/api/events";
}

// Removes "<staging>/<entry>/" from the paths and messages of an uploaded import, so the
// page names the files the way the user chose them rather than by the temporary folder.
std::string withoutStaging(std::string text, const std::string& stagingPrefix) {
  size_t at = 0;
  while ((at = text.find(stagingPrefix, at)) != std::string::npos) {
    size_t end = at + stagingPrefix.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end < text.size() && text[end] == '/') ++end;
    text.erase(at, end - at);
  }
  return text;
}

// The same over an import's result: the skipped files' paths and the error texts.
void removeStaging(Json& result, const std::string& stagingPrefix) {
  if (!result.is_object()) return;
  if (auto skipped = result.find("skipped"); skipped != result.end() && skipped->is_array()) {
    for (auto& skip : *skipped) {
      if (auto path = skip.find("path"); path != skip.end() && path->is_string()) {
        *path = withoutStaging(path->get<std::string>(), stagingPrefix);
      }
    }
  }
  if (auto errors = result.find("errors"); errors != result.end() && errors->is_array()) {
    for (auto& error : *errors) {
      if (error.is_string()) error = withoutStaging(error.get<std::string>(), stagingPrefix);
    }
  }
}

// The queue of one event-stream client.
struct Subscriber {
  std::deque<std::string> queue;
  bool greeted = false;
  bool ended = false;  // made room for a newer stream
};

}  // namespace

Result<std::optional<uint16_t>> browserPortFromEnv() {
  const char* v = std::getenv("IVBK_PORT");
  if (v == nullptr || *v == '\0') return std::optional<uint16_t>();
  const std::string_view text(v);
  unsigned port = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || ptr != text.data() + text.size() || port > 65535) {
    return fail(fmt::format("IVBK_PORT 无效: {}", text));
  }
  return std::optional<uint16_t>(static_cast<uint16_t>(port));
}

struct BrowserServer::Impl {
  Impl(BrowserServer& o, Pages p) : owner(o), pages(p) {}

  BrowserServer& owner;
  Pages pages;
  std::unique_ptr<GatedServer> server;
  std::unique_ptr<UploadBatches> batches;
  std::thread serving;
  int port = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool closing = false;
  std::list<std::shared_ptr<Subscriber>> subscribers;
  BackgroundTasks imports;

  // A header's one value, whole: none when it is missing or sent more than once (which
  // of two a check saw and which one a later reader sees could differ), and with any NUL
  // and what follows kept, where the server's own reader would stop at the NUL.
  template <class Map>
  static std::optional<std::string> onlyValue(const Map& values, const std::string& key) {
    auto [first, last] = values.equal_range(key);
    if (first == last || std::next(first) != last) return std::nullopt;
    return first->second;
  }

  bool hostAllowed(const httplib::Request& req) const {
    const std::string host = onlyValue(req.headers, "Host").value_or("");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool originAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const std::string origin = onlyValue(req.headers, "Origin").value_or("");
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }
  bool tokenMatches(std::string_view given) const {
    const std::string& token = owner.token_;
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
  }

  // Runs before anything of a request's body is read.
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) const {
    // Every answer travels over loopback, where compressing it only costs time: the server
    // library would brotli-compress each page file and JSON reply anew (seconds for the PDF
    // renderer's 1.2 MB worker). The request object is the server's own, not a constant.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!hostAllowed(req) || !originAllowed(req)) {
      forbid(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/api/")) {
      const std::string given =
          (req.path == "/api/events" ? onlyValue(req.params, "token") : onlyValue(req.headers, kTokenHeader)).value_or("");
      if (!tokenMatches(given)) {
        forbid(res);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // Nothing served here may be framed by another page or sniffed as another type.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  HttpPolicy policy() {
    return HttpPolicy{
        .screen = [this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); },
        .bodyLimit = bodyLimit,
        .refuseBody = refuseBody,
        .longLived = isEventStream,
    };
  }

  void routeCalls() {
    server->Post(R"(/api/call/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
      // A client that gave up (closed its connection) stops what its call still has to do.
      const CallWatch watch(GatedServer::clientGone());
      sendJsonText(res, owner.bridge_.answer(req.matches[1].str(), req.body));
    });
  }

  void routeEvents() {
    server->Get("/api/events",
                [this](const httplib::Request&, httplib::Response& res) { openEventStream(res); });
  }

  void openEventStream(httplib::Response& res) {
    if (!GatedServer::onLongLivedWorker()) {
      // Only the target as the page sends it is served off the call workers.
      res.status = 400;
      res.set_content("bad request", "text/plain; charset=utf-8");
      return;
    }
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(mu);
      if (subscribers.size() >= kMaxEventStreams) {
        subscribers.front()->ended = true;
        subscribers.pop_front();
      }
      subscribers.push_back(sub);
    }
    cv.notify_all();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub](size_t, httplib::DataSink& sink) {
          std::string text;
          {
            std::unique_lock lock(mu);
            if (!sub->greeted) {
              // Sent at once so the page knows the stream is open before it starts an upload.
              sub->greeted = true;
              text = "retry: 1000\n: connected\n\n";
            } else {
              cv.wait_for(lock, kHeartbeat, [&] { return closing || sub->ended || !sub->queue.empty(); });
              if (closing || sub->ended) return false;
              if (sub->queue.empty()) text = ": ping\n\n";
              while (!sub->queue.empty()) {
                text += sub->queue.front();
                sub->queue.pop_front();
              }
            }
          }
          return sink.write(text.data(), text.size());
        },
        [this, sub](bool) {
          std::lock_guard lock(mu);
          subscribers.remove(sub);
        });
  }

  void routeUploads() {
    server->Post("/api/upload/begin", [this](const httplib::Request&, httplib::Response& res) {
      auto id = batches->begin();
      if (!id) return sendError(res, id.error().message);
      sendJson(res, Json{{"result", Json{{"batch", *id}}}});
    });
    server->Post(R"(/api/upload/([0-9a-f]+)/file)",
                 [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                   receiveFile(req, res, reader);
                 });
    server->Post(R"(/api/upload/([0-9a-f]+)/finish)", [this](const httplib::Request& req, httplib::Response& res) {
      finishUpload(req.matches[1].str(), res);
    });
  }

  void receiveFile(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    auto batch = batches->use(req.matches[1].str());
    if (!batch) return sendError(res, "上传批次不存在");
    int entry = -1;
    const std::string entryText = req.get_param_value("entry");
    auto [ptr, ec] = std::from_chars(entryText.data(), entryText.data() + entryText.size(), entry);
    if (ec != std::errc() || ptr != entryText.data() + entryText.size() || entry < 0 || entry > 999999) {
      return sendError(res, fmt::format("非法的上传条目: {}", entryText));
    }
    const std::string relative = req.get_param_value("path");
    auto target = batch->target(entry, relative);
    if (!target) return sendError(res, target.error().message);
    std::error_code fsErr;
    fs::create_directories(target->parent_path(), fsErr);
    auto out = platform::createFile(*target, 0600, platform::Create::New);
    if (!out) return sendError(res, wrapped("保存上传文件失败 " + relative, out.error()));
    std::optional<Error> writeError;
    const bool received = reader([&](const char* data, size_t len) {
      auto written = platform::writeAll(*out, data, len);
      if (!written) writeError = written.error();
      return written.has_value();
    });
    if (writeError || !received) {
      // Half a file is never imported.
      platform::removeFileQuietly(*target);
      return sendError(res, wrapped("保存上传文件失败 " + relative, writeError ? writeError->message : "上传未完成"));
    }
    sendJson(res, Json{{"result", nullptr}});
  }

  void finishUpload(const std::string& id, httplib::Response& res) {
    std::shared_ptr<UploadBatch> batch = batches->finish(id);
    if (!batch) return sendError(res, "上传批次不存在");
    std::vector<std::string> paths = batch->importPaths();
    if (paths.empty()) {
      std::error_code ec;
      fs::remove_all(batch->dir(), ec);
      return sendJson(res, Json{{"result", nullptr}});
    }
    // The same announcement and result as a dropped import, through the same method the
    // page would call.
    owner.bridge_.emit("app:import:start", nullptr);
    imports.start([this, batch, paths] {
      Json args = Json::array();
      args.push_back(paths);
      auto imported = owner.bridge_.dispatcher().call("ImportFiles", args);
      Json result = imported ? std::move(*imported) : Json{{"errors", Json::array({imported.error().message})}};
      removeStaging(result, batch->dir().string() + "/");
      std::error_code ec;
      fs::remove_all(batch->dir(), ec);
      owner.bridge_.emit("app:import:done", result);
    });
    sendJson(res, Json{{"result", nullptr}});
  }

  void routePages() {
    server->Get(R"(/(?!api/).*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto file = pages.find(req.path);
      if (!file) {
        res.status = 404;
        res.set_content("not found", "text/plain; charset=utf-8");
        return;
      }
      res.set_header("Cache-Control", "no-cache");
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
                     "img-src 'self' data: blob:; font-src 'self' data:; worker-src 'self' blob:; "
                     "connect-src 'self' data: blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
      res.set_content(std::string(file->data), std::string(mimeTypeFor(file->path)));
    });
  }

  Result<> listen(std::optional<uint16_t> wanted) {
    const std::string host = "127.0.0.1";
    const int asked = wanted.value_or(0);
    port = server->bindWithBacklog(host, asked);
    if (port <= 0) return fail(asked != 0 ? fmt::format("无法监听 {}:{}", host, asked) : fmt::format("无法监听 {}", host));
    serving = std::thread([this] { server->listen_after_bind(); });
    // The server can only be stopped once its thread has begun listening: a stop that
    // came before would be lost and leave the thread waiting for connections for ever.
    for (int i = 0; i < 5000 && !server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  }
};

BrowserServer::BrowserServer(Bridge& bridge, Pages pages, std::optional<uint16_t> port)
    : bridge_(bridge), wantedPort_(port), token_(randomHex(32)), impl_(std::make_unique<Impl>(*this, pages)) {
  bridge_.attach(this, Bridge::Framing::EventStream);
}

BrowserServer::~BrowserServer() {
  stop();
  bridge_.detach(this);
}

uint16_t BrowserServer::port() const { return static_cast<uint16_t>(impl_->port); }

std::string BrowserServer::url() const { return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, token_); }

Result<> BrowserServer::start(std::optional<uint16_t> port) {
  Impl& im = *impl_;
  // Staging folders of an earlier run that ended without cleaning up.
  const fs::path staging = platform::tempDir();
  const UploadLimits uploadLimits;
  UploadBatches::sweepStale(staging, std::chrono::duration_cast<std::chrono::seconds>(uploadLimits.idleExpiry));
  im.batches = std::make_unique<UploadBatches>(staging, uploadLimits);
  im.server = std::make_unique<GatedServer>(httpLimits(), im.policy());
  im.routeCalls();
  im.routeEvents();
  im.routeUploads();
  im.routePages();
  return im.listen(port);
}

void BrowserServer::stop() {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.mu);
    im.closing = true;
  }
  im.cv.notify_all();
  if (im.serving.joinable()) {
    im.server->stop();
    im.serving.join();
  }
  if (im.server) im.server->closeConnections();
  im.imports.waitAll();
  if (im.batches) im.batches->clear();
}

void BrowserServer::post(std::string message) {
  {
    std::lock_guard lock(impl_->mu);
    for (auto& sub : impl_->subscribers) {
      if (sub->queue.size() >= kMaxQueuedEvents) sub->queue.pop_front();
      sub->queue.push_back(message);
    }
  }
  impl_->cv.notify_all();
}

Result<std::vector<std::string>> BrowserServer::openFilesDialog(const OpenDialogOptions&) {
  return fail("浏览器模式下没有本机文件对话框，请用上传导入");
}

Result<> BrowserServer::open() {
  if (auto started = start(wantedPort_); !started) return started;
  std::printf("浏览器模式已启动，请在浏览器中打开: %s\n", url().c_str());
  std::fflush(stdout);
  return {};
}

void BrowserServer::run() { platform::waitForStopRequest(); }

Result<> runBrowserMode(Bridge& bridge, const Pages& pages, const Lifecycle& lifecycle, Logger& logger) {
  auto port = browserPortFromEnv();
  if (!port) return std::unexpected(port.error());
  platform::holdStopRequests();
  BrowserServer server(bridge, pages, *port);
  return runPage(bridge, server, lifecycle, logger);
}

}  // namespace ivbk::shell
