#pragma once
// The backend object the page calls. One per process.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/background.h"
#include "app/library.h"
#include "clientlib/auth/api_client.h"
#include "common/error.h"
#include "shell/shell.h"
#include "store/store.h"

namespace ivbk::app {

inline constexpr const char* currentAppVersion = "26.10.301526";

class App {
 public:
  App() = default;
  App(const App&) = delete;
  ~App();

  // Start-up and shutdown hooks, called by the shell.
  void startup(shell::Shell& shell);
  void shutdown();

  Result<std::string> GetLibraryDir();
  std::string GetAppVersion() const { return currentAppVersion; }
  Result<std::vector<std::string>> OpenImportFilesDialog();
  ImportResult ImportFiles(const std::vector<std::string>& paths);
  Result<std::optional<std::vector<InvoiceFileItem>>> ListLibraryFiles();

  // The shell's drop handler.
  void onFileDrop(const std::vector<std::string>& paths);
  // Waits for dropped imports still running (shutdown and tests).
  void waitForBackgroundTasks() { tasks_.waitAll(); }

  store::Store* store() const { return store_.get(); }
  shell::Shell* shell() const { return shell_.load(); }
  auth::APIClient* client() const { return client_.get(); }

 private:
  void migrateLegacyConfigDir(shell::Shell& shell);
  void cleanupUpdateBackup();

  std::atomic<shell::Shell*> shell_{nullptr};
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<auth::APIClient> client_;
  std::mutex importMu_;
  BackgroundTasks tasks_;
};

}  // namespace ivbk::app
