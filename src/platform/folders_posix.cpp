/*
 * Finds per-user folders from environment variables, falling back to the password database or to
 * fixed paths. A variable that is unset or empty counts as absent.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/folders.h"

namespace ivbk::platform {

static std::optional<fs::path> envPath(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> homeDir() {
  if (auto h = envPath("HOME")) return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> userConfigDir() {
  // A relative XDG_CONFIG_HOME is ignored, and ~/.config is used instead.
  if (auto x = envPath("XDG_CONFIG_HOME"); x && x->is_absolute()) return x;
  if (auto h = homeDir()) return *h / ".config";
  return std::nullopt;
}

fs::path tempDir() {
  if (auto t = envPath("TMPDIR")) return *t;
  return fs::path("/tmp");
}

std::optional<fs::path> executablePath() {
  std::error_code ec;
  // Read from the /proc/self/exe link, which Linux provides.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

}  // namespace ivbk::platform
