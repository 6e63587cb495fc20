/*
 * Stands in for the program's shell in tests. Every call made through the shell interface is
 * stored under one mutex, and the test reads it back as copies through events, logLines and
 * lastDialog. The open-files dialog returns whatever setDialogAnswer last gave, and drop replays a
 * file drop through the handler that onFileDrop registered.
 */
#pragma once
// A shell for tests: records events and log lines, answers dialogs from a script.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace ivbk::testing {

class RecordingShell : public shell::Shell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload});
  }
  Result<std::vector<std::string>> openMultipleFilesDialog(const shell::OpenDialogOptions& options) override {
    std::lock_guard lock(mu_);
    lastDialog_ = options;
    // This is an empty list until setDialogAnswer is called.
    return dialogAnswer_;
  }
  void onFileDrop(shell::DropHandler handler) override { drop_ = std::move(handler); }
  void logInfo(std::string_view m) override { log("info", m); }
  void logWarning(std::string_view m) override { log("warning", m); }
  void logError(std::string_view m) override { log("error", m); }

  // Runs the stored handler on the caller's thread at the fixed point 10, 20. Before onFileDrop
  // has set a handler, the function object is empty and the call throws std::bad_function_call.
  void drop(const std::vector<std::string>& paths) { drop_(10, 20, paths); }
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> logLines() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  void setDialogAnswer(std::vector<std::string> paths) { dialogAnswer_ = std::move(paths); }
  shell::OpenDialogOptions lastDialog() {
    std::lock_guard lock(mu_);
    return lastDialog_;
  }

 private:
  // Each line is the level, a space, then the message, for example "error cannot open".
  void log(const char* level, std::string_view m) {
    std::lock_guard lock(mu_);
    logs_.push_back(std::string(level) + " " + std::string(m));
  }
  std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> logs_;
  std::vector<std::string> dialogAnswer_;
  shell::OpenDialogOptions lastDialog_;
  shell::DropHandler drop_;
};

}  // namespace ivbk::testing
