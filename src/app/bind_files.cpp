// Bound methods of the file operations and the Excel export.
#include "app/app.h"
#include "app/bindings.h"
#include "app/export.h"
#include "app/files.h"
#include "app/folders.h"
#include "platform/files.h"

#include <fmt/format.h>

namespace ivbk::shell {

// Keys of these records are matched without regard to letter case, like the page's
// other JSON; a field that is not text is refused like any other wrong argument.
template <>
struct ArgDecoder<app::RenameItem> {
  // Refuses anything that is not an object, then reads the fields in order and returns the first
  // field's error.
  static Result<app::RenameItem> decode(const Json& j) {
    if (auto bad = expectObject(j)) return *bad;
    app::RenameItem item;
    if (auto r = objectFieldNoCase(j, "oldPath", item.OldPath); !r) return std::unexpected(r.error());
    if (auto r = objectFieldNoCase(j, "newName", item.NewName); !r) return std::unexpected(r.error());
    return item;
  }
};

template <>
struct ArgDecoder<app::OrganizeItem> {
  // Same order as RenameItem: object check first, then oldPath, subDir and baseDir, stopping at
  // the first error.
  static Result<app::OrganizeItem> decode(const Json& j) {
    if (auto bad = expectObject(j)) return *bad;
    app::OrganizeItem item;
    if (auto r = objectFieldNoCase(j, "oldPath", item.OldPath); !r) return std::unexpected(r.error());
    if (auto r = objectFieldNoCase(j, "subDir", item.SubDir); !r) return std::unexpected(r.error());
    if (auto r = objectFieldNoCase(j, "baseDir", item.BaseDir); !r) return std::unexpected(r.error());
    return item;
  }
};

}  // namespace ivbk::shell

namespace ivbk::app {

namespace {

// A new guard on each call, rooted at the current library folder, with kOutsideLibrary as its
// refusal for paths outside it.
Result<FolderGuard> libraryGuard() {
  auto dir = libraryDir();
  if (!dir) return std::unexpected(dir.error());
  return FolderGuard(*dir, kOutsideLibrary);
}

// One failed row per request, all with the same message, so a batch whose library cannot be found
// still answers every item. Delete rows are {path, message} and the others {OldPath, "", message};
// two rename items give two rows with an empty new path.
template <class Row>
std::vector<Row> failedRows(const auto& requests, const Error& cause) {
  std::vector<Row> rows;
  for (const auto& r : requests) {
    if constexpr (std::is_same_v<Row, DeleteResult>) {
      rows.push_back({r, cause.message});
    } else {
      rows.push_back({r.OldPath, "", cause.message});
    }
  }
  return rows;
}

}  // namespace

// The lock is always set; without a store the hooks stay empty, and files move or go with no
// record steps.
RecordKeeper App::recordKeeper(const fs::path& library, const char* eventType) {
  RecordKeeper keeper{.lock = &libraryMu_};
  store::Store* st = store_.get();
  if (st == nullptr) return keeper;
  // Records the intended move, tagged with eventType, before the file step, so a crash between the
  // two can be settled at the next start.
  keeper.note = [st, eventType](const std::string& from, const std::string& to) { return st->NoteMove(from, to, eventType); };
  // Moves the noted record to its new place. For to "/lib/x/a.pdf" it gets the name "a.pdf" and
  // whatever subfolder subDirOf gives for that path under the library.
  keeper.carry = [st, library](int64_t noted, const std::string& to) -> Result<> {
    const fs::path target(to);
    auto moved = st->CompleteMove(noted, target.filename().string(), subDirOf(target, library));
    if (!moved) return std::unexpected(moved.error());
    return {};
  };
  // A note left behind is cleared at the next start, so a failure here loses nothing.
  keeper.forget = [st](int64_t noted) { (void)st->ForgetMove(noted); };
  // Deletes the record of the removed file through a one-element span; its result is ignored.
  keeper.removed = [st](const std::string& path) { (void)st->DeleteInvoicesBySourcePaths(std::span(&path, 1)); };
  return keeper;
}

void App::finishInterruptedMoves() {
  if (!store_) return;
  auto pending = store_->PendingMoves();
  // A failure to read the pending moves is passed over silently.
  if (!pending || pending->empty()) return;
  auto lib = libraryDir();
  // Held for the whole loop, so no new move can start while old ones are settled.
  const std::lock_guard held(libraryMu_);
  for (const auto& move : *pending) {
    // The rename is all or nothing: the file is under exactly one of the two paths.
    const bool atTarget = platform::fileFacts(move.to, platform::Links::Keep).has_value();
    const bool atSource = platform::fileFacts(move.from, platform::Links::Keep).has_value();
    // The move is completed only when the file is at the target and not at the source. In every
    // other case (only at the source, at both or at neither) the note is dropped and the record
    // stays where it was.
    if (atTarget && !atSource) {
      const fs::path target(move.to);
      // If the library folder cannot be found, the subfolder is given as empty text.
      auto done = store_->CompleteMove(move.id, target.filename().string(), lib ? subDirOf(target, *lib) : "");
      // Logged only when the completion succeeded and a shell is set.
      if (auto* sh = shell_.load(); sh != nullptr && done) {
        sh->logInfo(fmt::format("已完成中断的文件移动: {} -> {}", loggablePath(move.from), loggablePath(move.to)));
      }
    } else {
      (void)store_->ForgetMove(move.id);
    }
  }
}

// The guard keeps reads inside the library folder.
Result<FileContent> App::ReadFileBase64(const std::string& path) {
  auto lib = libraryGuard();
  if (!lib) return wrap("读取文件失败", lib.error());
  return readFileBase64(*lib, path);
}

Result<std::string> App::RenameFile(const std::string& oldPath, const std::string& newName) {
  auto lib = libraryGuard();
  if (!lib) return wrap("重命名失败", lib.error());
  return renameFile(*lib, oldPath, newName, recordKeeper(lib->root(), "rename"));
}

std::vector<RenameResult> App::BatchRename(const std::vector<RenameItem>& items) {
  auto lib = libraryGuard();
  if (!lib) return failedRows<RenameResult>(items, Error{wrapped("重命名失败", lib.error())});
  return batchRename(*lib, items, recordKeeper(lib->root(), "rename"));
}

std::vector<RenameResult> App::OrganizeToFolders(const std::vector<OrganizeItem>& items) {
  auto lib = libraryGuard();
  if (!lib) return failedRows<RenameResult>(items, Error{wrapped("移动文件失败", lib.error())});
  return organizeToFolders(*lib, items, recordKeeper(lib->root(), "organize"));
}

std::vector<DeleteResult> App::DeleteFiles(const std::vector<std::string>& paths) {
  auto lib = libraryGuard();
  if (!lib) return failedRows<DeleteResult>(paths, Error{wrapped("删除失败", lib.error())});
  return deleteFiles(*lib, paths, recordKeeper(lib->root(), "delete"));
}

Result<std::string> App::SaveGeneratedFile(const std::string& fileName, const std::string& content,
                                           const std::string& folder) {
  // Saved files go to the download folder, guarded with kOutsideOutput; the file is shown to the
  // user only when saving succeeded.
  auto saved = saveGeneratedFile(FolderGuard(downloadDir(), kOutsideOutput), fileName, content, folder);
  if (saved) reveal_(*saved);
  return saved;
}

Result<std::string> App::ExportToExcel(const std::string& rowsText, const std::string& columnsText) {
  // As with saved files, the export is revealed only on success; a failure is returned unchanged.
  auto saved = exportToExcel(rowsText, columnsText, downloadDir(), shell_.load());
  if (saved) reveal_(*saved);
  return saved;
}

// Every lambda holds app by reference, so the App must outlive the dispatcher's calls.
void registerFileMethods(shell::Dispatcher& d, App& app) {
  d.bind("ReadFileBase64", [&app](const std::string& path) { return app.ReadFileBase64(path); });
  d.bind("RenameFile",
         [&app](const std::string& oldPath, const std::string& newName) { return app.RenameFile(oldPath, newName); });
  d.bind("BatchRename", [&app](const std::vector<RenameItem>& items) { return app.BatchRename(items); });
  d.bind("OrganizeToFolders", [&app](const std::vector<OrganizeItem>& items) { return app.OrganizeToFolders(items); });
  d.bind("DeleteFiles", [&app](const std::vector<std::string>& paths) { return app.DeleteFiles(paths); });
  // The content arrives as Base64 text.
  d.bind("SaveGeneratedFile",
         [&app](const std::string& name, const std::string& base64, const std::string& folder) -> Result<std::string> {
           // Bad Base64 fails the call before anything is written.
           auto bytes = base64Decode(base64);
           if (!bytes) return wrap("保存文件失败", bytes.error());
           return app.SaveGeneratedFile(name, *bytes, folder);
         });
  d.bind("ExportToExcel", [&app](const std::string& rows, const std::string& columns) {
    return app.ExportToExcel(rows, columns);
  });
}

}  // namespace ivbk::app
