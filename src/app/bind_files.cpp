// Bound methods of the file operations and the Excel export.
#include "app/bindings.h"
#include "app/files.h"

namespace ivbk::shell {

// Keys of these records are matched without regard to letter case, like the page's
// other JSON.
template <>
struct ArgDecoder<app::RenameItem> {
  static Result<app::RenameItem> decode(const Json& j) {
    if (auto bad = expectObject(j)) return *bad;
    return app::renameItemFromJson(j);
  }
};

template <>
struct ArgDecoder<app::OrganizeItem> {
  static Result<app::OrganizeItem> decode(const Json& j) {
    if (auto bad = expectObject(j)) return *bad;
    return app::organizeItemFromJson(j);
  }
};

}  // namespace ivbk::shell

namespace ivbk::app {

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
