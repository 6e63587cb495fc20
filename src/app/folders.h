#pragma once
// The fixed folders and files of the program.
#include <filesystem>

#include "common/error.h"

namespace ivbk::app {

namespace fs = std::filesystem;

inline constexpr const char* kConfigDirName = "kt_ivbk";
inline constexpr const char* kLegacyConfigDirName = "kt_invoice";
inline constexpr const char* kLibraryDirName = "library";
inline constexpr const char* kDownloadDirName = "票簿-下载";

// kt_ivbk in the user configuration folder; the relative kt_ivbk when that is unknown.
fs::path configDir();
// Creates the configuration folder and answers the library folder inside it (not created).
Result<fs::path> libraryDir();
// 票簿-下载 in the user's Downloads folder (working directory when home is unknown).
fs::path downloadDir();

}  // namespace ivbk::app
