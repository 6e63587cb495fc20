#pragma once
// File-system primitives the portable code builds on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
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
  // Gives the descriptor up; the caller closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Why a pipe, socket or device is not read as a file.
inline constexpr const char* kNotRegularFile = "不是普通文件（可能是管道或设备）";

// Opens a regular file for reading without waiting on it: a folder fails with the system's
// text, a pipe, socket or device with kNotRegularFile.
Result<File> openRegularFile(const fs::path& path);

// Creates dir and any missing parents with the given permission bits (before umask).
Result<> makeDirs(const fs::path& dir, unsigned mode);

// Streams every byte from one descriptor to another.
Result<> copyAll(int from, int to);

// Makes a new folder only this user can enter (mode 0700), named prefix and a random tail,
// in parent; the cause of a failure is the system's.
Result<fs::path> makePrivateTempDir(const fs::path& parent, std::string_view prefix);
// The same in the system's temporary folder.
Result<fs::path> makePrivateTempDir(std::string_view prefix);

// A hidden, unsupported-looking name in the target's folder for a file still being written.
fs::path temporarySibling(const fs::path& target);

// Renames without ever replacing an existing file; fails with "目标文件已存在" style
// causes from the system when the target is taken.
Result<> renameNoReplace(const fs::path& from, const fs::path& to);

struct WalkEntry {
  std::string name;
  bool isDir = false;
  // What the walk learnt of a regular file (not a link), so that its visitor need not ask again.
  bool isRegular = false;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;  // since the epoch
};

// Visits root and everything below it in lexical order. A root that is a symbolic link is
// followed; links below it are visited as entries but never followed, so loops end.
// Entries that cannot be read are passed over. Fails only when root itself cannot be read.
Result<> walkSorted(const fs::path& root, const std::function<void(const fs::path&, const WalkEntry&)>& visit);

// A fingerprint of root and the folders below it as walkSorted reaches them: their paths
// and modification times to the nanosecond, which a file added, removed or renamed in a
// folder changes. Fails when a folder was changed less than `settled` ago: a change right
// after could then be given the same time, and would go unseen.
Result<uint64_t> folderTreeStamp(const fs::path& root, std::chrono::milliseconds settled);

// Reads a whole file into memory; the cause is the system's description of the failure.
Result<std::vector<unsigned char>> readAllBytes(const fs::path& path);
// Reads the rest of an open file.
Result<std::vector<unsigned char>> readAll(const File& f);

// ---- Facts, and the plain reads and writes the portable code needs -----------------
// Every failure's cause is the system's description ("No such file or directory").

struct FileFacts {
  bool isDir = false;
  bool isRegular = false;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;  // since the epoch
  unsigned permissions = 0;     // the permission bits of the mode
  bool ownedByCurrentUser = false;
};
enum class Links { Follow, Keep };
Result<FileFacts> fileFacts(const fs::path& path, Links links = Links::Follow);
// Whether a failure of fileFacts or openForReading said that nothing is there.
bool isNotFound(const Error& error);

// Opens an existing file for reading as it is (a pipe waits for its writer).
Result<File> openForReading(const fs::path& path);
// Reads up to size bytes; 0 at the end. Interrupted reads are retried.
Result<size_t> readSome(const File& f, void* buf, size_t size);

enum class Create {
  Replace,          // created, or an existing file emptied
  ReplaceNoFollow,  // the same, but a link at the path is refused rather than written through
  New,              // only when nothing is there, links included
};
// Opens a file for writing; mode applies (before umask) when it is created.
Result<File> createFile(const fs::path& path, unsigned mode, Create how);
// Writes every byte.
Result<> writeAll(const File& f, const void* data, size_t size);
inline Result<> writeAll(const File& f, std::string_view bytes) { return writeAll(f, bytes.data(), bytes.size()); }

// Renames, replacing whatever is at to.
Result<> renameReplacing(const fs::path& from, const fs::path& to);
// Removes a file or link (never what a link points to); nothing to remove is no failure.
void removeFileQuietly(const fs::path& path);
// Sets the permission bits.
Result<> setPermissions(const fs::path& path, unsigned mode);

// ---- Acting inside an opened folder -------------------------------------------------
// These take a folder opened once and a plain entry name, so that what they act on cannot
// be redirected by a link put into the path after the folder was checked.

// Opens a folder; links on the way are followed.
Result<File> openDir(const fs::path& dir);
// Opens the sub-folder name of dir, first creating it (mode, before umask) when create is
// set and it is missing. A link called name is followed.
Result<File> openSubDir(const File& dir, const std::string& name, bool create, unsigned mode);
// The real path (every link resolved) of an open file or folder.
Result<fs::path> realPathOf(const File& f);
// The real path of an existing path.
Result<fs::path> realPath(const fs::path& p);
// Opens the regular file name in dir for reading without following a link called name and
// without waiting on a pipe; errors as openRegularFile.
Result<File> openRegularFileAt(const File& dir, const std::string& name);
// Whether anything (a dangling link too) is called name in dir.
bool entryExistsAt(const File& dir, const std::string& name);
// renameNoReplace between two opened folders.
Result<> renameNoReplaceAt(const File& fromDir, const std::string& from, const File& toDir, const std::string& to);
// Removes name from dir: a file, a link (never what it points to) or an empty folder.
Result<> removeAt(const File& dir, const std::string& name);
// Writes bytes into a new hidden file in dir and moves it over name: whatever name was (a
// file, a link) is replaced, never written through. The file gets exactly mode.
Result<> replaceFileAt(const File& dir, const std::string& name, std::string_view bytes, unsigned mode);

}  // namespace ivbk::platform
