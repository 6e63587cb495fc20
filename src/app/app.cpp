/*
 * Carries the App backend through its life and through its library and online calls. startup()
 * first stores the shell, moves an old config folder into place and opens and pings the store. It
 * then settles interrupted moves, starts the prepared answers, builds the service client, removes
 * the update backup and installs the drop handler. Prepared answers, dropped imports and update
 * runs go through tasks_, which the destructor and shutdown() wait for. Before that wait,
 * beginShutdown() stops recognition and asks any mail fetch to cancel.
 */
#include "app/app.h"

#include <chrono>

#include "app/export.h"
#include "app/folders.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace ivbk::app {

namespace fs = std::filesystem;

namespace {
// A folder changed more recently than this is not fingerprinted (platform::folderTreeStamp).
constexpr std::chrono::seconds kFoldersSettled{2};
}  // namespace

App::App() : reveal_(platform::revealInFileManager), open_(platform::openWithDefaultApp) {}

// Joins every background task, so no task that captured this runs after the App is gone.
App::~App() { tasks_.waitAll(); }

void App::startup(shell::Shell& shell) {
  // Stored first; until then the calls that read shell_ return early or fail with an
  // uninitialised-context error.
  shell_.store(&shell);
  migrateLegacyConfigDir(shell);

  // If the store cannot open, store_ stays empty and the ping, the interrupted moves and the
  // prepared records are all skipped; start-up still goes on.
  if (auto opened = store::Store::Open(configDir()); !opened) {
    shell.logError(wrapped("初始化数据库失败", opened.error()));
  } else {
    store_ = std::move(*opened);
    auto db = store_->DB();
    // A failure to get the database handle becomes the ping's error, so one log line covers both
    // cases.
    auto ping = db ? (*db)->exec("SELECT 1") : Result<>(std::unexpected(db.error()));
    if (!ping) {
      shell.logError(wrapped("数据库连通性检查失败", ping.error()));
    } else {
      shell.logInfo("数据库已初始化");
    }
    // Settled before prepareLibraryAnswers starts reading the records.
    finishInterruptedMoves();
  }
  // Runs with or without a store; without one, only the listing is prepared.
  prepareLibraryAnswers();

  // Until this point, CheckAppUpdate and SubmitWish fail with an uninitialised-client error.
  client_ = std::make_unique<auth::APIClient>(auth::defaultClientConfig(currentAppVersion), kServiceTimeout);
  cleanupUpdateBackup();
  shell.onFileDrop([this](int, int, const std::vector<std::string>& paths) { onFileDrop(paths); });
}

void App::beginShutdown() {
  recognition_.shutdown();
  mailCancel_.store(true);  // a mail fetch stops within a second
}

void App::shutdown() {
  beginShutdown();
  // Waits for every task before closing the store, so no task touches a closed store; the result
  // of Close is ignored.
  tasks_.waitAll();
  if (store_) (void)store_->Close();
  if (auto* sh = shell_.load()) sh->logInfo("应用退出");
}

void App::migrateLegacyConfigDir(shell::Shell& shell) {
  const auto base = platform::userConfigDir();
  if (!base) return;
  std::error_code ec;
  const fs::path current = *base / kConfigDirName;
  const fs::path legacy = *base / kLegacyConfigDirName;
  // When the current folder exists, the legacy one is left untouched, even if it also exists.
  if (fs::exists(current, ec)) return;
  if (!fs::exists(legacy, ec)) return;
  // A failed rename leaves the legacy folder in place and is only logged as a warning.
  fs::rename(legacy, current, ec);
  if (ec) {
    shell.logWarning(wrapped("迁移旧配置目录失败", ec.message()));
  } else {
    shell.logInfo("已将旧配置目录 kt_invoice 迁移为 kt_ivbk");
  }
}

void App::cleanupUpdateBackup() {
  // keepUpdateBackup() set before this call keeps the backup for a later start.
  if (keepUpdateBackup_) return;
  const auto exe = updateEnv_.executablePath ? updateEnv_.executablePath() : std::nullopt;
  if (!exe) return;
  std::error_code ec;
  // The backup is the executable's path plus ".bak", e.g. "/x/ivbk" gives "/x/ivbk.bak"; a missing
  // file or a failed removal is ignored.
  fs::remove(fs::path(exe->string() + ".bak"), ec);
}

Result<std::string> App::GetLibraryDir() {
  auto dir = libraryDir();
  if (!dir) return std::unexpected(dir.error());
  return dir->string();
}

Result<std::vector<std::string>> App::OpenImportFilesDialog() {
  shell::Shell* sh = shell_.load();
  if (sh == nullptr) return fail("应用上下文未初始化");
  return sh->openMultipleFilesDialog(shell::OpenDialogOptions{
      .title = "选择要导入的发票文件",
      .filters = {{"发票文件", "*.pdf;*.png;*.jpg;*.jpeg;*.ofd;*.xml"}, {"所有文件", "*.*"}},
  });
}

ImportResult App::ImportFiles(const std::vector<std::string>& paths) {
  // Held for the whole import, so moves, deletes and other imports wait until it ends.
  std::lock_guard lock(libraryMu_);
  return importInto(libraryDir(), paths);
}

Result<shell::JsonText> App::ListLibraryFilesText() {
  auto dir = libraryDir();
  if (!dir) return std::unexpected(dir.error());
  // A listing prepared for this folder is used once when take gives it back; otherwise it is built
  // now.
  if (auto prepared = preparedListing_.take(dir->string())) return std::move(*prepared);
  return listingText();
}

Result<shell::JsonText> App::listingText() {
  auto items = ListLibraryFiles();
  if (!items) return std::unexpected(items.error());
  return shell::JsonText{filesJsonText(*items)};
}

void App::prepareLibraryAnswers() {
  auto dir = libraryDir();
  if (!dir) return;
  const std::string root = dir->string();
  if (store_) {
    // The prepared records are checked against the store's DataVersion, so a store change since
    // the write is visible to that check.
    preparedRecords_.begin(root, [this]() -> Result<uint64_t> {
      auto version = store_->DataVersion();
      if (!version) return std::unexpected(version.error());
      return static_cast<uint64_t>(*version);
    });
  }
  // The folders' times tell of any file added, removed or renamed since (by the program or
  // from outside); a file rewritten in place keeps its name and only shows its new size
  // and time at the next listing.
  preparedListing_.begin(root, [root] { return platform::folderTreeStamp(root, kFoldersSettled); });
  // One after the other: the records first, as they take longest to arrive.
  tasks_.start([this, root] {
    preparedRecords_.write([&] { return recordsTable(root); });
    preparedListing_.write([this] { return listingText(); });
  });
}

Result<std::optional<std::vector<InvoiceFileItem>>> App::ListLibraryFiles() {
  auto dir = libraryDir();
  if (!dir) return std::unexpected(dir.error());
  std::vector<std::string> unlistable;
  // listLibrary collects the names it could not list; they are reported, not returned.
  auto items = listLibrary(*dir, &unlistable);
  reportUnlistable(unlistable);
  return items;
}

void App::reportUnlistable(const std::vector<std::string>& paths) {
  shell::Shell* sh = shell_.load();
  if (sh == nullptr) return;
  // Guards reported_, since listings can come both from the page and from the background
  // preparation.
  std::lock_guard lock(reportedMu_);
  for (const auto& p : paths) {
    // The page lists the library often; one line per file is enough.
    if (!reported_.insert(p).second) continue;
    sh->logWarning("发票库中的文件名不是 UTF-8，未列出: " + loggablePath(p));
  }
}

Result<auth::UpdateCheckResult> App::CheckAppUpdate() {
  if (!client_) return fail("服务客户端未初始化");
  // The device ID is loaded on each call; a failure to load it is the call's answer.
  auto deviceID = auth::loadDeviceID(client_->config());
  if (!deviceID) return std::unexpected(deviceID.error());
  return client_->CheckAppUpdate(auth::Context::Background(), *deviceID, kBuildPlatform, kBuildArch);
}

Result<> App::SubmitWish(const std::string& feature, const std::string& phone) {
  if (!client_) return fail("服务客户端未初始化");
  auto deviceID = auth::loadDeviceID(client_->config());
  if (!deviceID) return std::unexpected(deviceID.error());
  return client_->SubmitWish(auth::Context::Background(), *deviceID, feature, phone);
}

void App::StartAppUpdate(const std::string& downloadURL, const std::string& sha256) {
  shell::Shell* sh = shell_.load();
  if (sh == nullptr) return;
  sh->logInfo("开始更新应用: " + downloadURL);
  // updateEnv_ is copied into the task, so a later setUpdateEnvironment does not change an update
  // already running.
  tasks_.start([sh, downloadURL, sha256, env = updateEnv_] { performAppUpdate(*sh, downloadURL, sha256, env); });
}

void App::onFileDrop(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  shell::Shell* sh = shell_.load();
  if (sh == nullptr) return;
  // The start event goes out before the task starts; the done event comes from the background
  // thread with the import's result.
  sh->emit("app:import:start", nullptr);
  tasks_.start([this, sh, paths] {
    // ImportFiles takes the library lock, so dropped batches run one after another and never
    // interleave with moves.
    const ImportResult result = ImportFiles(paths);
    sh->emit("app:import:done", toJson(result));
  });
}

}  // namespace ivbk::app
