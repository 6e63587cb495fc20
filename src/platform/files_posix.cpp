#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/files.h"

namespace ivbk::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<> copyAll(int from, int to) {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      done += w;
    }
  }
}

Result<> makeDirs(const fs::path& dir, unsigned mode) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (part == built.root_path() || part.empty()) continue;
    if (::mkdir(built.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(std::strerror(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

fs::path temporarySibling(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  const std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + "-" + std::to_string(rng() % 100000) + ".part";
  return target.parent_path() / name;
}

Result<> renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without the flag: a hard link fails on an existing name, then drop the old one.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    return fail(std::strerror(errno));
  }
  return fail(std::strerror(err));
}

namespace {

void walkDir(const fs::path& dir, const std::function<void(const fs::path&, const WalkEntry&)>& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const fs::path path = dir / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const bool isDir = S_ISDIR(st.st_mode);
    visit(path, WalkEntry{name, isDir});
    if (isDir) walkDir(path, visit);
  }
}

}  // namespace

Result<> walkSorted(const fs::path& root, const std::function<void(const fs::path&, const WalkEntry&)>& visit) {
  // The root is followed when it is a link (a dropped link to a folder); entries below are not.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) {
    visit(root, WalkEntry{root.filename().string(), false});
    return {};
  }
  DIR* d = ::opendir(root.c_str());
  if (d == nullptr) return fail(std::strerror(errno));
  ::closedir(d);
  walkDir(root, visit);
  return {};
}

Result<File> openRegularFile(const fs::path& path) {
  // Not blocking on open: a pipe with that name would otherwise wait for a writer forever.
  File f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!f) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
  // Pipes, sockets and devices are not files to read whole; a device may never end.
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件（可能是管道或设备）");
  return f;
}

Result<std::vector<unsigned char>> readAllBytes(const fs::path& path) {
  auto opened = openRegularFile(path);
  if (!opened) return std::unexpected(opened.error());
  const File& f = *opened;
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return fail(std::strerror(errno));
  std::vector<unsigned char> bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  unsigned char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(f.fd(), buf, sizeof buf);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
}

}  // namespace ivbk::platform
