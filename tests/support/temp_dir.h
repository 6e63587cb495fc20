#pragma once
// A fresh folder per test, removed afterwards; optionally the user's folders point into it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ivbk::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "ivbk-test-XXXXXX").string();
    path_ = fs::path(mkdtemp(templ.data()));
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Writes a file with the given bytes, creating its folders.
inline void writeFile(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points HOME and XDG_CONFIG_HOME into a temporary folder for the life of the object.
class FakeHome {
 public:
  FakeHome() : oldHome_(get("HOME")), oldXdg_(get("XDG_CONFIG_HOME")) {
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
  }
  ~FakeHome() {
    restore("HOME", oldHome_);
    restore("XDG_CONFIG_HOME", oldXdg_);
  }
  const fs::path& home() const { return dir_.path(); }
  fs::path configBase() const { return dir_.path() / ".config"; }

 private:
  static std::optional<std::string> get(const char* n) {
    const char* v = std::getenv(n);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* n, const std::optional<std::string>& v) {
    if (v) setenv(n, v->c_str(), 1); else unsetenv(n);
  }
  TempDir dir_;
  std::optional<std::string> oldHome_, oldXdg_;
};

}  // namespace ivbk::testing
