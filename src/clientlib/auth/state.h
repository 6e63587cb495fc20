#pragma once
// The client state file: one JSON object holding the device identifier ("deviceId").
#include <filesystem>
#include <string>

#include "clientlib/auth/config.h"
#include "common/error.h"
#include "common/json.h"

namespace ivbk::auth {

inline constexpr const char* kStateFileName = "auth_state.json";

// auth_state.json in the ConfigDir folder of the user configuration folder; the folder is
// created (with parents) on the way.
Result<std::filesystem::path> stateFilePath(const ClientConfig& cfg);

// Writes the state with two-space indentation (mode 0644), replacing the file whole.
Result<> saveState(const std::filesystem::path& path, const Json& state);

// The device identifier kept in the state file at path. A missing file, a blank
// identifier or a damaged file each get a new identifier (a damaged file is kept beside
// it with ".bak" appended).
Result<std::string> loadOrCreateDeviceID(const std::filesystem::path& path);

// Both steps: the path from cfg, then the identifier.
Result<std::string> loadDeviceID(const ClientConfig& cfg);

}  // namespace ivbk::auth
