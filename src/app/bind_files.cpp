// Bound methods of the file operations and the Excel export.
#include "app/app.h"
#include "app/bindings.h"
#include "app/export.h"
#include "app/files.h"
#include "app/folders.h"

namespace ivbk::shell {

// Keys of these records are matched without regard to letter case, like the page's
// other JSON; a field that is not text is refused like any other wrong argument.
template <>
struct ArgDecoder<app::RenameItem> {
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

Result<FolderGuard> libraryGuard() {
  auto dir = libraryDir();
  if (!dir) return std::unexpected(dir.error());
  return FolderGuard(*dir, kOutsideLibrary);
}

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

MoveHook App::recordCarrier(const fs::path& library, const char* eventType) {
  store::Store* st = store_.get();
  if (st == nullptr) return {};
  return [st, library, eventType](const std::string& from, const std::string& to) -> Result<> {
    const fs::path target(to);
    auto moved = st->MoveInvoice(from, to, target.filename().string(), subDirOf(target, library), eventType);
    if (!moved) return std::unexpected(moved.error());
    return {};
  };
}

Result<FileContent> App::ReadFileBase64(const std::string& path) {
  auto lib = libraryGuard();
  if (!lib) return wrap("读取文件失败", lib.error());
  return readFileBase64(*lib, path);
}

Result<std::string> App::RenameFile(const std::string& oldPath, const std::string& newName) {
  auto lib = libraryGuard();
  if (!lib) return wrap("重命名失败", lib.error());
  return renameFile(*lib, oldPath, newName, recordCarrier(lib->root(), "rename"));
}

std::vector<RenameResult> App::BatchRename(const std::vector<RenameItem>& items) {
  auto lib = libraryGuard();
  if (!lib) return failedRows<RenameResult>(items, Error{wrapped("重命名失败", lib.error())});
  return batchRename(*lib, items, recordCarrier(lib->root(), "rename"));
}

std::vector<RenameResult> App::OrganizeToFolders(const std::vector<OrganizeItem>& items) {
  auto lib = libraryGuard();
  if (!lib) return failedRows<RenameResult>(items, Error{wrapped("移动文件失败", lib.error())});
  return organizeToFolders(*lib, items, recordCarrier(lib->root(), "organize"));
}

std::vector<DeleteResult> App::DeleteFiles(const std::vector<std::string>& paths) {
  auto lib = libraryGuard();
  if (!lib) return failedRows<DeleteResult>(paths, Error{wrapped("删除失败", lib.error())});
  return deleteFiles(*lib, paths);
}

Result<std::string> App::SaveGeneratedFile(const std::string& fileName, const std::string& content,
                                           const std::string& folder) {
  auto saved = saveGeneratedFile(FolderGuard(downloadDir(), kOutsideOutput), fileName, content, folder);
  if (saved) reveal_(*saved);
  return saved;
}

Result<std::string> App::ExportToExcel(const std::string& rowsText, const std::string& columnsText) {
  auto saved = exportToExcel(rowsText, columnsText, downloadDir(), shell_.load());
  if (saved) reveal_(*saved);
  return saved;
}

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
           auto bytes = base64Decode(base64);
           if (!bytes) return wrap("保存文件失败", bytes.error());
           return app.SaveGeneratedFile(name, *bytes, folder);
         });
  d.bind("ExportToExcel", [&app](const std::string& rows, const std::string& columns) {
    return app.ExportToExcel(rows, columns);
  });
}

}  // namespace ivbk::app
