#pragma once
// Where the operating system keeps per-user folders. One implementation file per platform.
#include <filesystem>
#include <optional>

namespace ivbk::platform {

namespace fs = std::filesystem;

// Per-user application-data folder (Linux: $XDG_CONFIG_HOME or ~/.config); none when unknown.
std::optional<fs::path> userConfigDir();
// The user's home folder; none when unknown or empty.
std::optional<fs::path> homeDir();
fs::path tempDir();
// Full path of the running executable; none when it cannot be told.
std::optional<fs::path> executablePath();

}  // namespace ivbk::platform
