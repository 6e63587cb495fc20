/*
 * Works out the program's fixed folders from the platform's configuration and home folders,
 * falling back to relative paths when either is unknown.
 */
#include "app/folders.h"

#include "platform/folders.h"

namespace ivbk::app {

fs::path configDir() {
  if (auto base = platform::userConfigDir()) return *base / kConfigDirName;
  return fs::path(kConfigDirName);
}

Result<fs::path> libraryDir() {
  const fs::path dir = configDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return wrap("创建配置目录失败", ec.message());
  return dir / kLibraryDirName;
}

fs::path downloadDir() {
  fs::path base;
  if (auto home = platform::homeDir()) {
    base = *home / "Downloads";
  } else {
    std::error_code ec;
    base = fs::current_path(ec);
    // A failed or empty working-directory lookup leaves ".", so the result stays relative.
    if (ec || base.empty()) base = ".";
  }
  return base / kDownloadDirName;
}

}  // namespace ivbk::app
