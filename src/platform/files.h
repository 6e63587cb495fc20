#pragma once
// File-system primitives the portable code builds on.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace ivbk::platform {

namespace fs = std::filesystem;

// Owns a file descriptor.
class File {
 public:
  explicit File(int fd = -1) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  ~File();
  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens a regular file for reading without waiting on it: a folder fails with the system's
// text, a pipe, socket or device with "不是普通文件（可能是管道或设备）".
Result<File> openRegularFile(const fs::path& path);

// Creates dir and any missing parents with the given permission bits (before umask).
Result<> makeDirs(const fs::path& dir, unsigned mode);

// Streams every byte from one descriptor to another.
Result<> copyAll(int from, int to);

// A hidden, unsupported-looking name in the target's folder for a file still being written.
fs::path temporarySibling(const fs::path& target);

// Renames without ever replacing an existing file; fails with "目标文件已存在" style
// causes from the system when the target is taken.
Result<> renameNoReplace(const fs::path& from, const fs::path& to);

struct WalkEntry {
  std::string name;
  bool isDir = false;
};

// Visits root and everything below it in lexical order. A root that is a symbolic link is
// followed; links below it are visited as entries but never followed, so loops end.
// Entries that cannot be read are passed over. Fails only when root itself cannot be read.
Result<> walkSorted(const fs::path& root, const std::function<void(const fs::path&, const WalkEntry&)>& visit);

// Reads a whole file into memory; the cause is the system's description of the failure.
Result<std::vector<unsigned char>> readAllBytes(const fs::path& path);

}  // namespace ivbk::platform
