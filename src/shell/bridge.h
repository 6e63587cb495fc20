#pragma once
// The half of the page's connection to the backend that is the same on every platform:
// the bound methods, the threads calls run on, how replies and events are written, and
// the handler dropped files go to. A window or browser mode (a PageHost) only delivers
// what the bridge has written, runs its loop and shows the native open dialog; it never
// knows what the methods do.
//
// Wiring, in the process entry:
//
//   Bridge bridge(logger);
//   registerMethods(bridge.dispatcher());          // before any host is opened
//   SomeHost host(bridge, ...);                    // attaches itself
//   runPage(bridge, host, lifecycle, logger);      // start-up, loop, shutdown
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/background.h"
#include "common/error.h"
#include "common/json.h"
#include "shell/dispatcher.h"
#include "shell/logger.h"
#include "shell/shell.h"

namespace ivbk::shell {

// One transport to the page: the native window or browser mode.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Delivers one message the bridge has written (an event, or the reply to a call) to
  // the page. Called from any thread.
  virtual void post(std::string message) = 0;
  // The native open dialog; empty when cancelled.
  virtual Result<std::vector<std::string>> openFilesDialog(const OpenDialogOptions& options) = 0;
  // Shows the page (the window opens, the server listens); start-up has run.
  virtual Result<> open() = 0;
  // Serves the page until the user or a signal ends the run.
  virtual void run() = 0;
  // Closing: nothing more reaches the page and calls still running are let end.
  virtual void close() = 0;
};

class Bridge final : public Shell {
 public:
  // How a host carries events: as messages of the page's script channel
  // ({"type":"event","name":...,"payload":...}) or as Server-Sent Events frames.
  enum class Framing { Messages, EventStream };

  explicit Bridge(Logger& logger) : logger_(logger) {}
  Bridge(const Bridge&) = delete;
  ~Bridge() override { finishCalls(); }

  // Methods are registered before a host is opened; afterwards calls may run at once.
  Dispatcher& dispatcher() { return dispatcher_; }
  const Dispatcher& dispatcher() const { return dispatcher_; }

  // The host messages and events go to; detach(host) ends that if it is still the one.
  void attach(PageHost* host, Framing framing);
  void detach(PageHost* host);

  // ---- What the backend uses (Shell) ----
  void emit(std::string_view event, const Json& payload) override;
  Result<std::vector<std::string>> openMultipleFilesDialog(const OpenDialogOptions& options) override;
  void onFileDrop(DropHandler handler) override;
  void logInfo(std::string_view message) override { logger_.info(message); }
  void logWarning(std::string_view message) override { logger_.warning(message); }
  void logError(std::string_view message) override { logger_.error(message); }

  // ---- What the hosts use ----
  // A call answered on the caller's thread (browser mode's request threads): the reply
  // text, {"result": ...} or {"error": "..."}. The caller sets the call's watch.
  std::string answer(std::string_view method, std::string_view argsText);
  // A message from the page's script channel. A call ({"type":"call","id":N,...}) runs on a
  // thread of its own and its reply is posted as {"type":"reply","id":N,...}; any other
  // object is the host's own business and is handed back; what is not an object is
  // dropped (nothing then).
  std::optional<Json> receive(std::string_view text);
  // The page (re)loads: calls of the page before it have lost their client.
  void pageLoading() { ++pageGeneration_; }
  // Files dropped on the page.
  void drop(int x, int y, const std::vector<std::string>& paths);
  // Closing: no further calls start; waits for those still running.
  void finishCalls();
  bool closing() const { return closing_; }

  // Encodings, for the hosts' own messages and for tests.
  static std::string eventMessage(std::string_view event, const Json& payload);
  static std::string eventFrame(std::string_view event, const Json& payload);

 private:
  void post(std::string message);

  Logger& logger_;
  Dispatcher dispatcher_;
  std::mutex hostMu_;
  PageHost* host_ = nullptr;
  Framing framing_ = Framing::Messages;
  std::mutex dropMu_;
  DropHandler drop_;
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> pageGeneration_{0};
  BackgroundTasks calls_;
};

// The hooks a run calls into the backend by.
struct Lifecycle {
  std::function<void(Shell&)> startup;
  // Once the window is open or the server listens.
  std::function<void()> opened;
  // As soon as closing is asked for: work that could hold shutdown up is stopped.
  std::function<void()> beginShutdown;
  std::function<void()> shutdown;
};

// The whole run through host: start-up, opening, the host's loop, then closing, which is
// cut short after kShutdownGrace. Fails when the host cannot be opened (after shutdown).
Result<> runPage(Bridge& bridge, PageHost& host, const Lifecycle& lifecycle, Logger& logger);

}  // namespace ivbk::shell
