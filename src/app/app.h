#pragma once
// The backend object the page calls. One per process.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/library.h"
#include "app/prepared_answer.h"
#include "app/print.h"
#include "app/mail_fetch.h"
#include "app/update.h"
#include "clientlib/auth/api_client.h"
#include "clientlib/auth/state.h"
#include "common/background.h"
#include "common/error.h"
#include "common/json.h"
#include "parser/pool.h"
#include "parser/types.h"
#include "platform/target.h"
#include "shell/dispatcher.h"
#include "shell/shell.h"
#include "store/store.h"

namespace ivbk::app {

inline constexpr const char* currentAppVersion = "26.10.301526";
// Each request to the service is given up after this long.
inline constexpr std::chrono::seconds kServiceTimeout{8};

// What the update check reports about this build.
inline constexpr const char* kBuildPlatform = platform::kBuildPlatform;
inline constexpr const char* kBuildArch = platform::kBuildArch;

class App {
 public:
  App();
  App(const App&) = delete;
  ~App();

  // Start-up and shutdown hooks, called by the shell.
  void startup(shell::Shell& shell);
  // The first step of closing, as soon as it is asked for: recognition stops at once (its
  // workers are ended and calls still waiting answer), so the rest of shutdown never waits
  // for a stuck file. shutdown() takes this step too.
  void beginShutdown();
  void shutdown();

  Result<std::string> GetLibraryDir();
  std::string GetAppVersion() const { return currentAppVersion; }
  Result<std::vector<std::string>> OpenImportFilesDialog();
  ImportResult ImportFiles(const std::vector<std::string>& paths);
  Result<std::optional<std::vector<InvoiceFileItem>>> ListLibraryFiles();
  // The same listing as the JSON text the page reads.
  Result<shell::JsonText> ListLibraryFilesText();

  // Recognition and the invoice store. Store answers are JSON texts; without a store
  // each gives its fixed empty answer.
  // The records as the JSON text of their list (null when empty), written as recognition
  // goes; a call whose client has gone stops early.
  shell::JsonText ParseInvoiceFiles(const std::vector<std::string>& paths);
  shell::JsonText ParseAndSaveInvoices(const std::vector<std::string>& paths, const std::string& rootDir);
  // The stored records as one JSON list, sent to the page as it is (not as text to parse again).
  Result<shell::JsonText> LoadParsedInvoices(const std::string& rootDir);
  // The library's stored records as a table (keys once, then each record's values): the
  // page's start, asked for together with the library's folder and listing.
  Result<shell::JsonText> LoadParsedInvoiceTable();
  Result<std::string> QueryInvoices(const std::string& filterText, const std::string& optionsText);
  Result<std::string> GetSummaryByRootDir(const std::string& rootDir);
  Result<std::string> GetMonthlyTrendByRootDir(const std::string& rootDir, int64_t months);
  Result<std::string> GetSellerTopByRootDir(const std::string& rootDir, int64_t limit);
  Result<std::string> GetDistinctValues(const std::string& column, const std::string& rootDir);
  Result<std::string> GetDirectoryStats(const std::string& rootDir);
  Result<std::string> GetDuplicateInvoices(const std::string& rootDir);
  Result<> UpdateInvoiceField(const std::string& sourcePath, const std::string& key, const std::string& value);
  Result<> DeleteInvoicesByDB(const std::vector<int64_t>& ids);
  Result<> DeleteInvoicesBySourcePaths(const std::vector<std::string>& paths);

  // Checks and verification (checks.cpp). The checks of every stored record of the library
  // and its verification result, by path, for the records that have either.
  Result<Json> GetInvoiceChecks(const std::string& rootDir);
  Result<std::vector<store::Company>> GetMyCompanies();
  Result<std::vector<store::Company>> SetMyCompanies(const std::vector<store::Company>& companies);
  // status: "verified", "failed" (a note required) or "unverified"; answers the stored
  // verifyStatus, verifyTime and verifyMessage.
  Result<Json> SetVerifyStatus(const std::string& sourcePath, const std::string& status, const std::string& message);
  Result<std::string> GetVerifySiteURL();

  // File operations, confined to the library folder (saved files to the output folder).
  // A rename or move carries the file's stored record, with its corrections, along.
  Result<FileContent> ReadFileBase64(const std::string& path);
  Result<std::string> RenameFile(const std::string& oldPath, const std::string& newName);
  std::vector<RenameResult> BatchRename(const std::vector<RenameItem>& items);
  std::vector<RenameResult> OrganizeToFolders(const std::vector<OrganizeItem>& items);
  std::vector<DeleteResult> DeleteFiles(const std::vector<std::string>& paths);
  Result<std::string> SaveGeneratedFile(const std::string& fileName, const std::string& content,
                                        const std::string& folder);
  Result<std::string> ExportToExcel(const std::string& rowsText, const std::string& columnsText);

  // The shown invoices merged into one PDF to print (print.h), opened in the PDF viewer;
  // "app:print:progress" reports each file done.
  Result<PrintOutcome> ComposeInvoicePDF(const std::vector<std::string>& paths, const Json& options);
  // How a made PDF is opened; tests replace it.
  void setOpener(std::function<void(const std::filesystem::path&)> open) { open_ = std::move(open); }

  // OFD files of the library, opened by a recognition worker: page 1 as SVG for the detail
  // view, and every page as "<name>.pdf" in the output folder (a free name "<name>(2).pdf",
  // ... when it is taken), shown like an export; the saved path. What a drawing had to leave
  // out (a seal that cannot be read) is logged.
  Result<std::string> RenderOFDPreview(const std::string& path);
  Result<std::string> SaveOFDAsPDF(const std::string& path);

  // How a saved file is shown to the user; tests replace it.
  void setRevealer(std::function<void(const std::filesystem::path&)> reveal) { reveal_ = std::move(reveal); }

  // Online services: the update check, wishes, and the update run in the background.
  Result<auth::UpdateCheckResult> CheckAppUpdate();
  Result<> SubmitWish(const std::string& feature, const std::string& phone);
  void StartAppUpdate(const std::string& downloadURL, const std::string& sha256);
  // Tests replace the running executable and the process exit.
  void setUpdateEnvironment(UpdateEnvironment env) { updateEnv_ = std::move(env); }
  // Started by an update that may still put the old program back: its backup stays until
  // a later start.
  void keepUpdateBackup() { keepUpdateBackup_ = true; }

  // Invoices from a mailbox. The account's settings live in the store; its password in the
  // system's secret store when there is one, else the page asks for it at each fetch.
  // An empty password argument means "the saved one".
  Result<Json> GetMailAccount();
  Result<Json> SaveMailAccount(const Json& account, const std::string& password);
  Result<> TestMailConnection(const Json& account, const std::string& password);
  // Starts the fetch on a background task: "app:mail:progress" while it runs, then
  // "app:mail:done" with the result. One fetch at a time.
  Result<> StartMailFetch(const std::string& password);
  void CancelMailFetch() { mailCancel_.store(true); }

  // The shell's drop handler.
  void onFileDrop(const std::vector<std::string>& paths);
  // Waits for dropped imports and an update run still going (shutdown and tests).
  void waitForBackgroundTasks() { tasks_.waitAll(); }

  store::Store* store() const { return store_.get(); }
  shell::Shell* shell() const { return shell_.load(); }
  auth::APIClient* client() const { return client_.get(); }

 private:
  void migrateLegacyConfigDir(shell::Shell& shell);
  // What keeps each file and its record together in a move or delete: the library lock,
  // and the store's notes and record steps when there is a store.
  RecordKeeper recordKeeper(const std::filesystem::path& library, const char* eventType);
  // At start: every move a crash cut short is finished or undone by what is on disk.
  void finishInterruptedMoves();
  // Logs each library file whose name cannot reach the page, once per process.
  void reportUnlistable(const std::vector<std::string>& paths);
  void cleanupUpdateBackup();
  // Has the library's records table and listing written before the page asks for them.
  void prepareLibraryAnswers();
  Result<shell::JsonText> recordsTable(const std::string& rootDir);
  Result<shell::JsonText> listingText();
  // A worker's job on a file (a drawing, printed pages): its bytes; what it had to leave out
  // is logged.
  Result<std::string> workerJob(parser::WorkerJob job, const std::string& path);

  Result<std::string> mailPassword(const MailAccount& account, const std::string& given);

  std::atomic<shell::Shell*> shell_{nullptr};
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<auth::APIClient> client_;
  UpdateEnvironment updateEnv_ = defaultUpdateEnvironment();
  bool keepUpdateBackup_ = false;
  // The library's one lock: imports, moves and deletes hold it for each file's steps
  // (an import for its whole run), so a file step and its record step are never split.
  std::mutex libraryMu_;
  std::function<void(const std::filesystem::path&)> reveal_;
  std::function<void(const std::filesystem::path&)> open_;
  std::mutex reportedMu_;
  std::set<std::string> reported_;
  // The recognition workers of the page's calls; ended first when the program closes.
  parser::RecognitionPool recognition_;
  std::atomic<bool> mailRunning_{false};
  std::atomic<bool> mailCancel_{false};
  PreparedAnswer preparedRecords_;
  PreparedAnswer preparedListing_;
  BackgroundTasks tasks_;
};

}  // namespace ivbk::app
