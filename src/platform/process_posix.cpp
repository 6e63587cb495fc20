#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace ivbk::platform {

namespace {

// Started programs begin with no blocked signals and default signal handling: this process
// blocks the stop signals in browser mode and ignores SIGPIPE, and both would otherwise
// be inherited across exec.
class CleanSpawnAttributes {
 public:
  enum Detach { kNone, kProcessGroup, kSession };
  explicit CleanSpawnAttributes(Detach detach = kNone) {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (detach == kProcessGroup) {
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attr_, 0);
    } else if (detach == kSession) {
      flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~CleanSpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> argvOf(std::vector<std::string>& store) {
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Spawns through an intermediate child so the started program is re-parented and never
// left as a zombie of ours.
Result<> spawnDetached(const std::string& program, const std::vector<std::string>& args, bool searchPath,
                       const std::string& workingDir = {}) {
  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(argvStore);

  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  const pid_t child = fork();
  if (child < 0) {
    const int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    return fail(std::strerror(err));
  }
  if (child == 0) {
    close(pipefd[0]);
    setsid();
    pid_t grandchild = 0;
    SpawnFileActions actions;
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), workingDir.c_str());
    const CleanSpawnAttributes attr;
    const int rc = searchPath
                       ? posix_spawnp(&grandchild, program.c_str(), actions.get(), attr.get(), argv.data(), environ)
                       : posix_spawn(&grandchild, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
    [[maybe_unused]] auto n = write(pipefd[1], &rc, sizeof rc);
    _exit(0);
  }
  close(pipefd[1]);
  int rc = 0;
  const ssize_t n = read(pipefd[0], &rc, sizeof rc);
  close(pipefd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (n != static_cast<ssize_t>(sizeof rc)) return fail("无法启动进程");
  if (rc != 0) return fail(std::strerror(rc));
  return {};
}

// Runs a program found on PATH and waits for it; its exit status, or -1 when it could not run.
int runAndWait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argvStore{program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(argvStore);
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

Result<> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workingDir) {
  return spawnDetached(program.string(), args, false, workingDir.string());
}

Result<WatchedProcess> startWatched(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& workingDir) {
  std::vector<std::string> argvStore{program.string()};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(argvStore);
  SpawnFileActions actions;
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), workingDir.c_str());
  // Its own session: it outlives this process and its terminal, and ending it reaches
  // whatever it started.
  const CleanSpawnAttributes attr(CleanSpawnAttributes::kSession);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  if (rc != 0) return fail(std::strerror(rc));
  return WatchedProcess(pid);
}

bool WatchedProcess::running() {
  if (ended_) return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  ended_ = done == pid_ || (done < 0 && errno != EINTR);
  return !ended_;
}

void WatchedProcess::end() {
  if (ended_) return;
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
}

Result<ProcessOutcome> runWithTimeout(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& workingDir, std::chrono::milliseconds timeout) {
  constexpr size_t kKeptOutput = 4096;
  std::vector<std::string> argvStore{program.string()};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv = argvOf(argvStore);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  SpawnFileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out[1], 1);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), workingDir.c_str());
  // Its own process group, so that a timeout also ends whatever it started.
  const CleanSpawnAttributes attr(CleanSpawnAttributes::kProcessGroup);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return fail(std::strerror(rc));
  }

  ProcessOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = true;
  int status = 0;
  bool ended = false;
  auto readSome = [&](int waitMs) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      outcome.output.append(buf, std::min(static_cast<size_t>(n), kKeptOutput - outcome.output.size()));
      return true;
    }
    if (n == 0 || errno != EINTR) open = false;
    return false;
  };
  // Reads until the program ends (a child of it may keep the pipe open) or time runs out.
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int wait = static_cast<int>(std::min<long long>(left.count(), 20));
    if (open) {
      readSome(wait);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    ended = done == pid || (done < 0 && errno != EINTR);
  }
  // What it wrote just before it ended.
  while (ended && open && readSome(0)) {
  }
  close(out[0]);
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    outcome.timedOut = true;
    return outcome;
  }
  if (WIFEXITED(status)) {
    outcome.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

void revealInFileManager(const std::filesystem::path& file) {
  // The freedesktop file manager interface selects the file; without it open the folder.
  std::thread([file] {
    const std::string uri = "file://" + file.string();
    const std::string call = "array:string:" + uri;
    const int rc = runAndWait("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                            "/org/freedesktop/FileManager1",
                                            "org.freedesktop.FileManager1.ShowItems", call, "string:"});
    if (rc != 0) (void)spawnDetached("xdg-open", {file.parent_path().string()}, true);
  }).detach();
}

void openWithDefaultApp(const std::filesystem::path& file) {
  // Without a desktop session there is no viewer to open it in.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) return;
  (void)spawnDetached("xdg-open", {file.string()}, true);
}

void openUrl(const std::string& url) { (void)spawnDetached("xdg-open", {url}, true); }

void exitProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

void limitAllocatorArenas() {
  mallopt(M_ARENA_MAX, 2);
  // Blocks of a megabyte and more (answer texts, decoded pages) come from the system and go
  // back to it when freed; a fixed threshold also stops glibc from raising it on its own.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void releaseFreeMemory(size_t keepBelow) {
  if (keepBelow > 0 && mallinfo2().fordblks <= keepBelow) return;
  malloc_trim(0);
}

}  // namespace ivbk::platform
