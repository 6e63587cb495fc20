#include "support/service_stub.h"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace ivbk::testing {

struct ServiceStub::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable stopping;
  bool closing = false;
  std::optional<Release> release;
  std::map<std::string, Reply> replies;
  std::vector<Request> requests;

  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    bool found = false;
    {
      std::lock_guard lock(mu);
      requests.push_back({req.path, req.get_header_value("Content-Type"), req.body});
      if (auto it = replies.find(req.path); it != replies.end()) {
        reply = it->second;
        found = true;
      } else if (req.path == kCheckPath) {
        reply.body = answerCheck(req.body);
        found = true;
      } else if (req.path == kWishPath) {
        found = true;
      }
    }
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (reply.silent) {
      std::unique_lock lock(mu);
      stopping.wait(lock, [this] { return closing; });
      return;
    }
    res.status = reply.status;
    if (reply.truncated) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(body->size(), reply.contentType,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= body->size() / 2) return false;
                                 sink.write(body->data() + offset, body->size() / 2 - offset);
                                 return true;
                               });
    } else if (!reply.withLength) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_chunked_content_provider(reply.contentType, [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        sink.write(body->data() + offset, std::min<size_t>(50000, body->size() - offset));
        return true;
      });
    } else {
      res.set_content(reply.body, reply.contentType);
    }
  }

  // Called with mu held.
  std::string answerCheck(const std::string& body) const {
    Json asked = Json::parse(body, nullptr, false);
    std::string current = asked.is_object() ? asked.value("currentVersion", "") : "";
    if (!release) return dumpJson(Json{{"hasUpdate", false}, {"message", "当前已是最新版本"}});
    const bool newer = release->version != current;
    return dumpJson(Json{{"hasUpdate", newer},
                         {"latestVersion", release->version},
                         {"forceUpdate", release->force},
                         {"changelog", release->changelog},
                         {"downloadUrl", release->downloadUrl},
                         {"sha256", release->sha256},
                         {"publishedAt", release->publishedAt},
                         {"message", newer ? "发现新版本" : "当前已是最新版本"}});
  }
};

ServiceStub::ServiceStub() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServiceStub::~ServiceStub() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
  }
  impl_->stopping.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

std::string ServiceStub::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void ServiceStub::setRelease(Release release) {
  std::lock_guard lock(impl_->mu);
  impl_->release = std::move(release);
}

void ServiceStub::setReply(const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->replies[path] = std::move(reply);
}

void ServiceStub::addPackage(const std::string& path, std::string bytes, bool withLength) {
  setReply(path, Reply{.body = std::move(bytes), .contentType = "application/octet-stream", .withLength = withLength});
}

std::vector<ServiceStub::Request> ServiceStub::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<Json> ServiceStub::bodies(const std::string& path) const {
  std::vector<Json> out;
  for (const auto& r : requests()) {
    if (r.path == path) out.push_back(Json::parse(r.body, nullptr, false));
  }
  return out;
}

}  // namespace ivbk::testing
