#pragma once
// The system's secret store (the Secret Service on Linux; the credential manager would serve
// on Windows). Secrets are kept under an account name and never touch our own files.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace ivbk::platform {

// Each call fails with the store's own reason when no store answers (no session bus, no
// keyring running); callers then keep the secret in memory only.
Result<> storeSecret(std::string_view account, std::string_view secret);
// None when the store holds nothing for the account.
Result<std::optional<std::string>> lookupSecret(std::string_view account);
Result<> removeSecret(std::string_view account);

}  // namespace ivbk::platform
