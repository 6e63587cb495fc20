/*
 * Keeps the device identifier in a JSON state file under the user configuration folder.
 * loadDeviceID finds the path with stateFilePath, then loadOrCreateDeviceID reads the whole file.
 * A missing file, a damaged or unusable one, or a blank identifier leads to a new random
 * identifier, which saveState writes to a temporary sibling and then renames over the file. The
 * other keys of a usable state are kept when an identifier is added.
 */
#include "clientlib/auth/state.h"


#include <cerrno>
#include <cstring>

#include "clientlib/auth/util.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace ivbk::auth {

namespace fs = std::filesystem;

// The folder is created here, so a later save does not fail for want of it.
Result<fs::path> stateFilePath(const ClientConfig& cfg) {
  const auto base = platform::userConfigDir();
  if (!base) return wrap("读取系统配置目录失败", "无法确定用户配置目录");
  const fs::path dir = *base / cfg.ConfigDir;
  if (auto r = platform::makeDirs(dir, 0755); !r) return wrap("创建客户端状态目录失败", r.error());
  return dir / kStateFileName;
}

namespace {

enum class ReadOutcome { Ok, Missing };

Result<ReadOutcome> readWhole(const fs::path& path, std::string& out) {
  auto f = platform::openForReading(path);
  if (!f) {
    // Only a not-found error becomes Missing; any other open or read error goes back to the
    // caller.
    if (platform::isNotFound(f.error())) return ReadOutcome::Missing;
    return std::unexpected(f.error());
  }
  char buf[8192];
  for (;;) {
    auto n = platform::readSome(*f, buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return ReadOutcome::Ok;
    out.append(buf, *n);
  }
}

Result<> writeWhole(const fs::path& path, std::string_view bytes) {
  auto f = platform::createFile(path, 0644, platform::Create::Replace);
  if (!f) return std::unexpected(f.error());
  return platform::writeAll(*f, bytes);
}

// A state the program can use: a JSON object whose "deviceId", when present, is text.
bool usable(const Json& j) {
  if (!j.is_object()) return false;
  auto it = j.find("deviceId");
  return it == j.end() || it->is_null() || it->is_string();
}

}  // namespace

Result<> saveState(const fs::path& path, const Json& state) {
  // Written beside the file and renamed over it, so a crash never leaves half a state.
  const fs::path part = platform::temporarySibling(path);
  // On failure the temporary file is removed, so no partial file lingers beside the state.
  if (auto r = writeWhole(part, dumpJson(state, 2)); !r) {
    platform::removeFileQuietly(part);
    return wrap("保存客户端状态失败", r.error());
  }
  if (auto r = platform::renameReplacing(part, path); !r) {
    platform::removeFileQuietly(part);
    return wrap("保存客户端状态失败", r.error());
  }
  return {};
}

Result<std::string> loadOrCreateDeviceID(const fs::path& path) {
  std::string content;
  auto read = readWhole(path, content);
  if (!read) return wrap("读取客户端状态失败", read.error());
  if (*read == ReadOutcome::Missing) {
    std::string id = randomDeviceID();
    if (auto r = saveState(path, Json{{"deviceId", id}}); !r) return std::unexpected(r.error());
    return id;
  }

  Json state = Json::object();
  // An empty or whitespace-only file is treated as an empty object and gets an identifier added
  // below.
  if (!trim(content).empty()) {
    // Parsing without exceptions: a syntax error yields a discarded value instead of throwing.
    Json parsed = Json::parse(content, nullptr, false);
    if (parsed.is_discarded() || !usable(parsed)) {
      // Keep the damaged file for whoever wants to look at it; the repair goes on without.
      (void)writeWhole(fs::path(path.string() + ".bak"), content);
      std::string id = randomDeviceID();
      if (auto r = saveState(path, Json{{"deviceId", id}}); !r) return std::unexpected(r.error());
      return id;
    }
    state = std::move(parsed);
  }

  auto it = state.find("deviceId");
  // A missing, null or blank identifier becomes empty here; when the new identifier is saved, the
  // other keys of state are kept.
  std::string id = (it != state.end() && it->is_string()) ? trim(it->get<std::string>()) : std::string();
  if (id.empty()) {
    id = randomDeviceID();
    state["deviceId"] = id;
    if (auto r = saveState(path, state); !r) return std::unexpected(r.error());
    return id;
  }
  // The stored identifier is used as written.
  return it->get<std::string>();
}

Result<std::string> loadDeviceID(const ClientConfig& cfg) {
  auto path = stateFilePath(cfg);
  if (!path) return std::unexpected(path.error());
  return loadOrCreateDeviceID(*path);
}

}  // namespace ivbk::auth
