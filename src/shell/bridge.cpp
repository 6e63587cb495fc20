/*
 * Connects the page to the backend's methods and events through whichever PageHost is attached;
 * hostMu_ guards that pointer and its framing, and each delivery goes through post under that
 * lock. receive parses script-channel messages and runs each call on calls_, splicing the type and
 * id into the dispatcher's reply before posting it. pageGeneration_ and closing_ feed each call's
 * CallWatch, so a call sees a reload or shutdown. runPage orders the lifecycle hooks around the
 * host's open, loop and close.
 */
#include "shell/bridge.h"

#include <fmt/format.h>

#include "platform/process.h"
#include "shell/exit_deadline.h"

namespace ivbk::shell {

namespace {

// A text field of a page message; empty when absent or not text (never throws).
std::string textField(const Json& j, const char* key) {
  auto it = j.find(key);
  // A non-string value also yields empty, so {"type":5} is not a call and is handed back.
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void Bridge::attach(PageHost* host, Framing framing) {
  std::lock_guard lock(hostMu_);
  host_ = host;
  framing_ = framing;
}

void Bridge::detach(PageHost* host) {
  std::lock_guard lock(hostMu_);
  // Clears only its own pointer, so an older host's teardown cannot detach a host attached after
  // it.
  if (host_ == host) host_ = nullptr;
}

std::string Bridge::eventMessage(std::string_view event, const Json& payload) {
  return dumpJson(Json{{"type", "event"}, {"name", event}, {"payload", payload}});
}

std::string Bridge::eventFrame(std::string_view event, const Json& payload) {
  return fmt::format("event: {}\ndata: {}\n\n", event, dumpJson(payload));
}

void Bridge::post(std::string message) {
  std::lock_guard lock(hostMu_);
  // The lock is held during delivery, so detach waits for a post in progress before the host can
  // go away.
  if (host_ != nullptr) host_->post(std::move(message));
}

void Bridge::emit(std::string_view event, const Json& payload) {
  Framing framing;
  {
    std::lock_guard lock(hostMu_);
    framing = framing_;
  }
  post(framing == Framing::EventStream ? eventFrame(event, payload) : eventMessage(event, payload));
}

Result<std::vector<std::string>> Bridge::openMultipleFilesDialog(const OpenDialogOptions& options) {
  PageHost* host;
  {
    std::lock_guard lock(hostMu_);
    host = host_;
  }
  // Without a host, or while closing, this looks like a cancelled dialog: an empty list.
  if (host == nullptr || closing_) return std::vector<std::string>{};
  return host->openFilesDialog(options);
}

void Bridge::onFileDrop(DropHandler handler) {
  std::lock_guard lock(dropMu_);
  drop_ = std::move(handler);
}

void Bridge::drop(int x, int y, const std::vector<std::string>& paths) {
  DropHandler handler;
  {
    std::lock_guard lock(dropMu_);
    handler = drop_;
  }
  if (handler) handler(x, y, paths);
}

std::string Bridge::answer(std::string_view method, std::string_view argsText) {
  std::string text = dispatcher_.replyText(method, argsText);
  // A large answer leaves the allocator holding its pages; they are handed back once the
  // answer is on its way.
  if (text.size() >= platform::kLargeAnswerBytes) platform::releaseFreeMemory();
  return text;
}

std::optional<Json> Bridge::receive(std::string_view text) {
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  if (textField(message, "type") != "call") return message;
  // A call without an integer id, or one arriving while closing, is dropped with no reply.
  if (!message.contains("id") || !message["id"].is_number_integer() || closing_) return std::nullopt;
  const int64_t id = message["id"].get<int64_t>();
  std::string method = textField(message, "method");
  Json args = message.contains("args") ? message["args"] : Json::array();
  // Captured now; the watch reports the call abandoned once pageLoading bumps the counter or
  // finishCalls sets closing_.
  const uint64_t generation = pageGeneration_;
  calls_.start([this, id, generation, method = std::move(method), args = std::move(args)] {
    bool large = false;
    {
      const CallWatch watch([this, generation] { return pageGeneration_ != generation || closing_; });
      std::string reply = dispatcher_.reply(method, args);
      large = reply.size() >= platform::kLargeAnswerBytes;
      // {"result": ...} becomes {"result": ...,"type":"reply","id":N}.
      reply.pop_back();
      reply += fmt::format(R"(,"type":"reply","id":{}}})", id);
      post(std::move(reply));
    }
    if (large) platform::releaseFreeMemory();
  });
  return std::nullopt;
}

void Bridge::finishCalls() {
  // Set before waiting, so receive starts no new call while earlier ones drain.
  closing_ = true;
  calls_.waitAll();
}

Result<> runPage(Bridge& bridge, PageHost& host, const Lifecycle& lifecycle, Logger& logger) {
  lifecycle.startup(bridge);
  if (auto opened = host.open(); !opened) {
    // beginShutdown and close are skipped here; only shutdown runs.
    lifecycle.shutdown();
    return opened;
  }
  if (lifecycle.opened) lifecycle.opened();
  host.run();
  // The deadline covers every closing step after the host's loop returns, until runPage returns.
  const ExitDeadline deadline(kShutdownGrace, logger);
  lifecycle.beginShutdown();
  host.close();
  lifecycle.shutdown();
  return {};
}

}  // namespace ivbk::shell
