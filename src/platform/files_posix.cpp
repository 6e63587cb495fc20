/*
 * Implements the file-system primitives with POSIX calls, plus a few Linux ones such as renameat2
 * and /proc/self/fd. Failures carry strerror's text, which isNotFound compares against ENOENT's
 * wording, so the two must keep agreeing. File owns a descriptor and closes it on destruction or
 * reassignment. The *At functions take one opened folder and a bare entry name. walkSorted and
 * folderTreeStamp read one folder at a time, sort its names and close it before recursing.
 * replaceFileAt writes to a hidden name from temporarySibling and renames it into place.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"

namespace ivbk::platform {

// Without this check, self-assignment would close fd_ and then store that same closed number back.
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

// Reads in 64 KiB chunks and loops on write, because write may take fewer bytes than asked. EINTR
// on either call is retried. Any other error ends the copy, and whatever was already written stays
// in to.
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

// Calls mkdir on each prefix of the path in turn. For "/a/b" the parts are "/", "a" and "b": the
// root is skipped, then "/a" and "/a/b" are made. An empty part, which a trailing slash gives, is
// skipped too. An EEXIST that stat shows to be a folder is accepted, so running this again on an
// existing tree succeeds.
Result<> makeDirs(const fs::path& dir, unsigned mode) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (part == built.root_path() || part.empty()) continue;
    if (::mkdir(built.c_str(), mode) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // Something that exists but is not a folder, or that stat cannot read, is reported with
    // ENOTDIR's text rather than EEXIST's.
    return fail(std::strerror(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

// The name is a dot, the target's file name, the process id, a per-process counter, a random
// number below 100000 and ".part". For example, "inv.xml" in process 42 on the first call could
// become ".inv.xml.42-0-1234.part". The counter keeps names apart within a process, and the pid
// keeps them apart across processes.
fs::path temporarySibling(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  // thread_local, so that threads never share one generator's state without a lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  const std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + "-" + std::to_string(rng() % 100000) + ".part";
  return target.parent_path() / name;
}

Result<fs::path> makePrivateTempDir(const fs::path& parent, std::string_view prefix) {
  // mkdtemp overwrites the six trailing X's in place, so templ then holds the path it created.
  std::string templ = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(templ.data()) == nullptr) return fail(std::strerror(errno));
  return fs::path(templ);
}

Result<fs::path> makePrivateTempDir(std::string_view prefix) { return makePrivateTempDir(tempDir(), prefix); }

// AT_FDCWD resolves relative paths against the working directory. Only EINVAL and ENOSYS, which
// report that the flag or the call itself is unsupported, lead to the fallback. Every other
// failure, EEXIST included, is reported as it is.
Result<> renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without the flag: a hard link fails on an existing name, then drop the old one.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return {};
    }
    // errno here is link's, so a taken target gives EEXIST's text on this path too.
    return fail(std::strerror(errno));
  }
  return fail(std::strerror(err));
}

namespace {

// Lists dir, sorts the names, fstatats each one without following links, and only then visits
// them, descending into each folder right after visiting it. A folder that cannot be opened is
// skipped silently, and so is any entry that fstatat cannot read. A link to a folder is reported
// as a link, so isDir is false for it and it is never entered.
void walkDir(const fs::path& dir, const std::function<void(const fs::path&, const WalkEntry&)>& visit) {
  std::vector<WalkEntry> entries;
  {
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d.get())) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    // std::string order compares bytes, so "B" sorts before "a".
    std::sort(names.begin(), names.end());
    entries.reserve(names.size());
    for (auto& name : names) {
      // Looked at by its name in the open folder: the system need not walk the whole path
      // again. The folder is closed before its sub-folders are walked, so a deep tree holds
      // one folder open at a time.
      struct stat st {};
      if (::fstatat(::dirfd(d.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entries.push_back(WalkEntry{std::move(name), S_ISDIR(st.st_mode), S_ISREG(st.st_mode),
                                  static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)});
    }
  }
  for (const auto& entry : entries) {
    const fs::path path = dir / entry.name;
    visit(path, entry);
    if (entry.isDir) walkDir(path, visit);
  }
}

// FNV-1a, over the bytes given.
void stampIn(uint64_t& h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
}

// Hashes dir's path and its nanosecond mtime, then recurses into the sub-folders in sorted order,
// so the same paths and times always give the same h. Files are not hashed themselves; their
// coming and going shows through their folder's mtime. The first folder changed at or after
// settledSince fails the whole stamp.
Result<> stampFolder(const fs::path& dir, int64_t settledSince, uint64_t& h) {
  std::vector<std::string> folders;
  {
    // Closed before the sub-folders are stamped, like walkDir's.
    const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(::dirfd(d.get()), &st) != 0) return fail(std::strerror(errno));
    // Seconds and nanoseconds combined into one count: 12 s and 5 ns become 12000000005.
    const int64_t changed = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (changed >= settledSince) return fail("文件夹刚有改动");
    // size()+1 takes in the terminating NUL, so the end of the path is marked in the hash before
    // the time bytes follow.
    stampIn(h, dir.c_str(), dir.native().size() + 1);
    stampIn(h, &changed, sizeof changed);
    while (dirent* e = ::readdir(d.get())) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // d_type saves a stat for each entry. File systems that report DT_UNKNOWN get an fstatat
      // that does not follow links, so a link to a folder is still never counted as a folder.
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat entry {};
        isDir = ::fstatat(::dirfd(d.get()), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode);
      }
      if (isDir) folders.emplace_back(e->d_name);
    }
  }
  std::sort(folders.begin(), folders.end());
  for (const auto& name : folders) {
    if (auto r = stampFolder(dir / name, settledSince, h); !r) return r;
  }
  return {};
}

}  // namespace

// settledSince is now minus settled, in nanoseconds on the system clock. With 2000 ms, any folder
// changed within the last two seconds, or stamped in the future, fails. h starts at the 64-bit
// FNV-1a offset basis.
Result<uint64_t> folderTreeStamp(const fs::path& root, std::chrono::milliseconds settled) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  uint64_t h = 14695981039346656037ull;
  // Re-wrapped because the success types of the two Results differ.
  if (auto r = stampFolder(root, static_cast<int64_t>((now - settled).count()), h); !r) return std::unexpected(r.error());
  return h;
}

Result<> walkSorted(const fs::path& root, const std::function<void(const fs::path&, const WalkEntry&)>& visit) {
  // The root is followed when it is a link (a dropped link to a folder); entries below are not.
  struct stat st {};
  // stat follows a link at root. A root that is not a folder is visited on its own, with just its
  // name and isDir false, and the call succeeds.
  if (::stat(root.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) {
    visit(root, WalkEntry{root.filename().string(), false});
    return {};
  }
  // Opened here only so that an unreadable root fails the call; walkDir would skip it silently.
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
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
  // O_NONBLOCK stays set on the descriptor, which makes no difference to reads of a regular file.
  return f;
}

Result<std::vector<unsigned char>> readAllBytes(const fs::path& path) {
  auto opened = openRegularFile(path);
  if (!opened) return std::unexpected(opened.error());
  return readAll(*opened);
}

// The size from fstat only sets the reserve. Reading goes on in 64 KiB chunks until read returns
// 0, so a file that grows or shrinks meanwhile is read exactly as far as it goes.
Result<std::vector<unsigned char>> readAll(const File& f) {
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

// Links::Keep uses lstat, so a link describes itself. permissions keeps the low twelve mode bits,
// setuid, setgid and sticky included. Ownership is compared with the real user id.
Result<FileFacts> fileFacts(const fs::path& path, Links links) {
  struct stat st {};
  const int r = links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (r != 0) return fail(std::strerror(errno));
  return FileFacts{
      .isDir = S_ISDIR(st.st_mode),
      .isRegular = S_ISREG(st.st_mode),
      .size = static_cast<uint64_t>(st.st_size),
      .modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec),
      .permissions = static_cast<unsigned>(st.st_mode & 07777),
      .ownedByCurrentUser = st.st_uid == ::getuid(),
  };
}

// Compares message text, so this holds only while fileFacts and openForReading report ENOENT with
// strerror's words unchanged.
bool isNotFound(const Error& error) { return error.message == std::strerror(ENOENT); }

// Unlike openRegularFile, there is no O_NONBLOCK and no type check.
Result<File> openForReading(const fs::path& path) {
  File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return fail(std::strerror(errno));
  return f;
}

Result<size_t> readSome(const File& f, void* buf, size_t size) {
  for (;;) {
    const ssize_t n = ::read(f.fd(), buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(std::strerror(errno));
  }
}

// Replace adds O_TRUNC and follows a link at path. ReplaceNoFollow adds O_NOFOLLOW, so open fails
// when path is a link. New uses O_EXCL with O_NOFOLLOW, so any existing entry fails with EEXIST, a
// dangling link included.
Result<File> createFile(const fs::path& path, unsigned mode, Create how) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (how == Create::New) flags |= O_EXCL | O_NOFOLLOW;
  if (how != Create::New) flags |= O_TRUNC;
  if (how == Create::ReplaceNoFollow) flags |= O_NOFOLLOW;
  File f(::open(path.c_str(), flags, static_cast<mode_t>(mode)));
  if (!f) return fail(std::strerror(errno));
  return f;
}

Result<> writeAll(const File& f, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t w = ::write(f.fd(), p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(std::strerror(errno));
    // A write that returns 0 is treated as EIO, so the loop cannot spin without making progress.
    if (w == 0) return fail(std::strerror(EIO));
    p += w;
    size -= static_cast<size_t>(w);
  }
  return {};
}

Result<> renameReplacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

// unlink never removes a folder. Its result is ignored, so a missing file is not an error.
void removeFileQuietly(const fs::path& path) { ::unlink(path.c_str()); }

Result<> setPermissions(const fs::path& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return fail(std::strerror(errno));
  return {};
}

namespace {

// Takes the result of open straight away, so errno still holds open's cause when f is empty. The
// checks match openRegularFile's.
Result<File> checkedRegular(File f) {
  if (!f) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) return fail(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
  // Pipes, sockets and devices are not files to read whole; a device may never end.
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件（可能是管道或设备）");
  return f;
}

}  // namespace

Result<File> openDir(const fs::path& dir) {
  File f(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f) return fail(std::strerror(errno));
  return f;
}

Result<File> openSubDir(const File& dir, const std::string& name, bool create, unsigned mode) {
  // EEXIST from mkdirat is accepted. O_DIRECTORY then fails with ENOTDIR if the existing entry is
  // not a folder.
  if (create && ::mkdirat(dir.fd(), name.c_str(), mode) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  File f(::openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f) return fail(std::strerror(errno));
  return f;
}

Result<fs::path> realPathOf(const File& f) {
  // The kernel keeps the resolved path of every open descriptor.
  const std::string link = "/proc/self/fd/" + std::to_string(f.fd());
  // readlink neither NUL-terminates nor reports truncation. A result that fills the buffer may
  // have been cut off, so the buffer is doubled (4096, 8192 and so on) until the length comes out
  // shorter than the buffer.
  std::string buf(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(std::strerror(errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<fs::path> realPath(const fs::path& p) {
  // With nullptr, realpath allocates its result with malloc, so the result is copied into a path
  // and then freed.
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) return fail(std::strerror(errno));
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

Result<File> openRegularFileAt(const File& dir, const std::string& name) {
  // O_NOFOLLOW makes a link called name fail instead of opening its target.
  return checkedRegular(File(::openat(dir.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)));
}

bool entryExistsAt(const File& dir, const std::string& name) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a dangling link count as present.
  return ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The same fallback as renameNoReplace, with both names taken relative to their opened folders.
Result<> renameNoReplaceAt(const File& fromDir, const std::string& from, const File& toDir, const std::string& to) {
  if (::renameat2(fromDir.fd(), from.c_str(), toDir.fd(), to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without the flag: a hard link fails on an existing name, then drop the old one.
    if (::linkat(fromDir.fd(), from.c_str(), toDir.fd(), to.c_str(), 0) == 0) {
      ::unlinkat(fromDir.fd(), from.c_str(), 0);
      return {};
    }
    return fail(std::strerror(errno));
  }
  return fail(std::strerror(err));
}

Result<> removeAt(const File& dir, const std::string& name) {
  // Flag 0 removes a file or a link, never what the link points to.
  if (::unlinkat(dir.fd(), name.c_str(), 0) == 0) return {};
  // Linux answers EISDIR for a folder; only then try it as an (empty) folder.
  if (errno == EISDIR && ::unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) == 0) return {};
  return fail(std::strerror(errno));
}

// The temporary is made with O_EXCL and O_NOFOLLOW, so nothing already there is reused. It is then
// filled and given exactly mode with fchmod, which umask does not affect. Next it is closed and
// renamed over name, which replaces any entry there, a link included, instead of writing through
// it. On any failure the temporary is unlinked.
Result<> replaceFileAt(const File& dir, const std::string& name, std::string_view bytes, unsigned mode) {
  // Only the file-name part is used, so the temporary sits inside dir next to name.
  const std::string part = temporarySibling(fs::path(name)).filename().string();
  File out(::openat(dir.fd(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(std::strerror(errno));
  auto written = [&]() -> Result<> {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(out.fd(), bytes.data() + done, bytes.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      done += static_cast<size_t>(w);
    }
    if (::fchmod(out.fd(), mode) != 0) return fail(std::strerror(errno));
    // A failed close can mean lost data on some file systems.
    if (::close(out.release()) != 0) return fail(std::strerror(errno));
    // After release, out no longer holds the descriptor, so its destructor does not close it a
    // second time.
    if (::renameat(dir.fd(), part.c_str(), dir.fd(), name.c_str()) != 0) return fail(std::strerror(errno));
    return {};
  }();
  // Also reached when close or rename failed; the temporary is removed by its name.
  if (!written) ::unlinkat(dir.fd(), part.c_str(), 0);
  return written;
}

}  // namespace ivbk::platform
