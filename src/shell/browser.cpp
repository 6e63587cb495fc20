#include "shell/browser.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "app/bindings.h"
#include "app/library.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace ivbk::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTokenHeader = "X-Ivbk-Token";
constexpr size_t kMaxQueuedEvents = 1000;
constexpr auto kHeartbeat = std::chrono::seconds(15);

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    // Without a random source there is no safe token; refuse to serve at all.
    std::fputs("应用启动失败: 无法生成随机令牌\n", stderr);
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void sendJson(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(dumpJson(body), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, const std::string& message) {
  sendJson(res, Json{{"error", message}});
}

void forbid(httplib::Response& res) {
  res.status = 403;
  res.set_content("forbidden", "text/plain; charset=utf-8");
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

// Thread-safe queue of one event-stream client.
struct Subscriber {
  std::deque<std::string> queue;
  bool greeted = false;
};

struct UploadBatch {
  fs::path dir;
  std::mutex mu;
  // Entry number → the top-level name of what was chosen (file or folder), in first-seen order.
  std::vector<std::pair<int, std::string>> entries;
};

}  // namespace

Result<fs::path> stagingRelativePath(std::string_view relative) {
  auto refuse = [&] { return fail(fmt::format("非法的上传路径: {}", relative)); };
  if (relative.empty() || relative.front() == '/') return refuse();
  fs::path out;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string_view part = relative.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return refuse();
    }
    out /= fs::path(std::string(part));
    start = slash + 1;
  }
  return out;
}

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
  explicit Impl(Pages p) : pages(p) {}

  Pages pages;
  httplib::Server server;
  std::thread serving;
  int port = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool closing = false;
  std::list<std::shared_ptr<Subscriber>> subscribers;
  std::map<std::string, std::shared_ptr<UploadBatch>> batches;
  app::BackgroundTasks imports;

  bool hostAllowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool originAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }
};

BrowserServer::BrowserServer(app::App& app, Pages pages, Logger& logger)
    : app_(app), logger_(logger), token_(randomHex(32)), impl_(std::make_unique<Impl>(pages)) {
  app::registerBindings(dispatcher_, app_);
}

BrowserServer::~BrowserServer() { stop(); }

uint16_t BrowserServer::port() const { return static_cast<uint16_t>(impl_->port); }

std::string BrowserServer::url() const { return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, token_); }

Result<> BrowserServer::start(std::optional<uint16_t> port) {
  Impl& im = *impl_;
  auto& svr = im.server;
  // Event streams hold a worker each for as long as a page is open.
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  svr.set_keep_alive_timeout(2);

  auto tokenMatches = [this](std::string_view given) {
    return given.size() == token_.size() && CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
  };

  svr.set_pre_routing_handler([this, &im, tokenMatches](const httplib::Request& req, httplib::Response& res) {
    // Every answer travels over loopback, where compressing it only costs time: the server
    // library would brotli-compress each page file and JSON reply anew (seconds for the PDF
    // renderer's 1.2 MB worker). The request object is the server's own, not a constant.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!im.hostAllowed(req) || !im.originAllowed(req)) {
      forbid(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/api/")) {
      const std::string given =
          req.path == "/api/events" ? req.get_param_value("token") : req.get_header_value(kTokenHeader);
      if (!tokenMatches(given)) {
        forbid(res);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    // Nothing served here may be framed by another page or sniffed as another type.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.Post(R"(/api/call/([A-Za-z0-9_]+))", [this](const httplib::Request& req, httplib::Response& res) {
    sendJson(res, replyJson(dispatcher_.callText(req.matches[1].str(), req.body)));
  });

  svr.Get("/api/events", [&im](const httplib::Request&, httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(im.mu);
      im.subscribers.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&im, sub](size_t, httplib::DataSink& sink) {
          std::string text;
          {
            std::unique_lock lock(im.mu);
            if (!sub->greeted) {
              // Sent at once so the page knows the stream is open before it starts an upload.
              sub->greeted = true;
              text = "retry: 1000\n: connected\n\n";
            } else {
              im.cv.wait_for(lock, kHeartbeat, [&] { return im.closing || !sub->queue.empty(); });
              if (im.closing) return false;
              if (sub->queue.empty()) text = ": ping\n\n";
              while (!sub->queue.empty()) {
                text += sub->queue.front();
                sub->queue.pop_front();
              }
            }
          }
          return sink.write(text.data(), text.size());
        },
        [&im, sub](bool) {
          std::lock_guard lock(im.mu);
          im.subscribers.remove(sub);
        });
  });

  svr.Post("/api/upload/begin", [this, &im](const httplib::Request&, httplib::Response& res) {
    std::string templ = (platform::tempDir() / "ivbk-upload-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      sendError(res, fmt::format("创建上传暂存目录失败: {}", std::strerror(errno)));
      return;
    }
    auto batch = std::make_shared<UploadBatch>();
    batch->dir = templ;
    const std::string id = randomHex(16);
    {
      std::lock_guard lock(im.mu);
      im.batches[id] = batch;
    }
    sendJson(res, Json{{"result", Json{{"batch", id}}}});
  });

  svr.Post(R"(/api/upload/([0-9a-f]+)/file)",
           [this, &im](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
             std::shared_ptr<UploadBatch> batch;
             {
               std::lock_guard lock(im.mu);
               auto it = im.batches.find(req.matches[1].str());
               if (it != im.batches.end()) batch = it->second;
             }
             if (!batch) return sendError(res, "上传批次不存在");
             int entry = -1;
             const std::string entryText = req.get_param_value("entry");
             auto [ptr, ec] = std::from_chars(entryText.data(), entryText.data() + entryText.size(), entry);
             if (ec != std::errc() || ptr != entryText.data() + entryText.size() || entry < 0 || entry > 999999) {
               return sendError(res, fmt::format("非法的上传条目: {}", entryText));
             }
             auto rel = stagingRelativePath(req.get_param_value("path"));
             if (!rel) return sendError(res, rel.error().message);
             const std::string top = rel->begin()->string();
             {
               std::lock_guard lock(batch->mu);
               auto it = std::find_if(batch->entries.begin(), batch->entries.end(),
                                      [&](const auto& e) { return e.first == entry; });
               if (it == batch->entries.end()) {
                 batch->entries.emplace_back(entry, top);
               } else if (it->second != top) {
                 return sendError(res, fmt::format("非法的上传路径: {}", req.get_param_value("path")));
               }
             }
             const fs::path target = batch->dir / std::to_string(entry) / *rel;
             std::error_code fsErr;
             fs::create_directories(target.parent_path(), fsErr);
             platform::File out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
             if (!out) {
               return sendError(res, fmt::format("保存上传文件失败 {}: {}", rel->string(), std::strerror(errno)));
             }
             bool written = true;
             reader([&](const char* data, size_t len) {
               while (len > 0) {
                 const ssize_t n = ::write(out.fd(), data, len);
                 if (n < 0 && errno == EINTR) continue;
                 if (n <= 0) {
                   written = false;
                   return false;
                 }
                 data += n;
                 len -= static_cast<size_t>(n);
               }
               return true;
             });
             if (!written) {
               return sendError(res, fmt::format("保存上传文件失败 {}: {}", rel->string(), std::strerror(errno)));
             }
             sendJson(res, Json{{"result", nullptr}});
           });

  svr.Post(R"(/api/upload/([0-9a-f]+)/finish)", [this, &im](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<UploadBatch> batch;
    {
      std::lock_guard lock(im.mu);
      auto it = im.batches.find(req.matches[1].str());
      if (it != im.batches.end()) {
        batch = it->second;
        im.batches.erase(it);
      }
    }
    if (!batch) return sendError(res, "上传批次不存在");
    std::vector<std::string> paths;
    {
      std::lock_guard lock(batch->mu);
      std::sort(batch->entries.begin(), batch->entries.end());
      for (const auto& [entry, top] : batch->entries) {
        paths.push_back((batch->dir / std::to_string(entry) / top).string());
      }
    }
    if (paths.empty()) {
      std::error_code ec;
      fs::remove_all(batch->dir, ec);
      return sendJson(res, Json{{"result", nullptr}});
    }
    // The same announcement and result as a dropped import.
    emit("app:import:start", nullptr);
    im.imports.start([this, batch, paths] {
      app::ImportResult result = app_.ImportFiles(paths);
      const std::string prefix = batch->dir.string() + "/";
      for (auto& skip : result.Skipped) skip.Path = withoutStaging(skip.Path, prefix);
      for (auto& error : result.Errors) error = withoutStaging(error, prefix);
      std::error_code ec;
      fs::remove_all(batch->dir, ec);
      emit("app:import:done", app::toJson(result));
    });
    sendJson(res, Json{{"result", nullptr}});
  });

  auto servePage = [&im](const httplib::Request& req, httplib::Response& res) {
    auto file = im.pages.find(req.path);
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
  };
  svr.Get(R"(/(?!api/).*)", servePage);

  const std::string host = "127.0.0.1";
  if (port && *port != 0) {
    if (!svr.bind_to_port(host, *port)) return fail(fmt::format("无法监听 {}:{}", host, *port));
    im.port = *port;
  } else {
    im.port = svr.bind_to_any_port(host);
    if (im.port <= 0) return fail(fmt::format("无法监听 {}", host));
  }
  im.serving = std::thread([&svr] { svr.listen_after_bind(); });
  return {};
}

void BrowserServer::stop() {
  Impl& im = *impl_;
  {
    std::lock_guard lock(im.mu);
    im.closing = true;
  }
  im.cv.notify_all();
  if (im.serving.joinable()) {
    im.server.stop();
    im.serving.join();
  }
  im.imports.waitAll();
  std::map<std::string, std::shared_ptr<UploadBatch>> left;
  {
    std::lock_guard lock(im.mu);
    left.swap(im.batches);
  }
  for (const auto& [id, batch] : left) {
    std::error_code ec;
    fs::remove_all(batch->dir, ec);
  }
}

void BrowserServer::emit(std::string_view event, const Json& payload) {
  const std::string text = fmt::format("event: {}\ndata: {}\n\n", event, dumpJson(payload));
  {
    std::lock_guard lock(impl_->mu);
    for (auto& sub : impl_->subscribers) {
      if (sub->queue.size() >= kMaxQueuedEvents) sub->queue.pop_front();
      sub->queue.push_back(text);
    }
  }
  impl_->cv.notify_all();
}

Result<std::vector<std::string>> BrowserServer::openMultipleFilesDialog(const OpenDialogOptions&) {
  return fail("浏览器模式下没有本机文件对话框，请用上传导入");
}

void BrowserServer::onFileDrop(DropHandler) {
  // Drops in the browser arrive as uploads and are imported by the upload routes.
}

Result<> runBrowserMode(app::App& app, Pages pages, Logger& logger) {
  auto port = browserPortFromEnv();
  if (!port) return std::unexpected(port.error());

  // Signals are taken by sigwait below; block them before any thread exists so every
  // thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  BrowserServer server(app, pages, logger);
  app.startup(server);
  if (auto started = server.start(*port); !started) {
    app.shutdown();
    return started;
  }
  std::printf("浏览器模式已启动，请在浏览器中打开: %s\n", server.url().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  server.stop();
  app.shutdown();
  return {};
}

}  // namespace ivbk::shell
