#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/worker_process.h"

extern char** environ;

namespace ivbk::platform {

namespace {

// The worker's end of the channel is always this descriptor.
constexpr int kChannelFd = 3;
constexpr size_t kHeaderSize = 4;

// Through the system calls themselves: the C library's header for them is not fit for C++
// in every release.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

std::string systemError(const char* what) { return wrapped(what, std::strerror(errno)); }

int remainingMs(WorkerProcess::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - WorkerProcess::Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

enum class ReadStatus { Ok, TimedOut, Closed, Failed };

// Reads exactly n bytes; without a deadline it waits as long as it takes. Closed when the
// other end closed before the first byte or in the middle.
ReadStatus readExact(int fd, char* out, size_t n, const WorkerProcess::Clock::time_point* deadline) {
  size_t done = 0;
  while (done < n) {
    if (deadline != nullptr) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, remainingMs(*deadline));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return ReadStatus::Failed;
      }
      if (ready == 0) return ReadStatus::TimedOut;
    }
    const ssize_t got = ::recv(fd, out + done, n - done, 0);
    if (got == 0) return ReadStatus::Closed;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? ReadStatus::Closed : ReadStatus::Failed;
    }
    done += static_cast<size_t>(got);
  }
  return ReadStatus::Ok;
}

Result<> sendFrame(int fd, std::string_view message) {
  if (message.size() > UINT32_MAX) return fail("消息过长");
  std::string frame(kHeaderSize + message.size(), '\0');
  const auto n = static_cast<uint32_t>(message.size());
  for (size_t i = 0; i < kHeaderSize; ++i) frame[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  std::memcpy(frame.data() + kHeaderSize, message.data(), message.size());
  for (size_t done = 0; done < frame.size();) {
    // No SIGPIPE when the other side is gone: that is an error value like any other.
    const ssize_t sent = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    done += static_cast<size_t>(sent);
  }
  return {};
}

uint32_t frameLength(const char* header) {
  uint32_t n = 0;
  for (size_t i = 0; i < kHeaderSize; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  return n;
}

}  // namespace

Result<std::unique_ptr<WorkerProcess>> WorkerProcess::start(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args,
                                                            const WorkerLimits& limits) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fail(systemError("socketpair"));
  int childEnd = ends[1];
  if (childEnd == kChannelFd) {
    // dup2 onto itself would keep close-on-exec set.
    childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kChannelFd + 1);
    ::close(ends[1]);
    if (childEnd < 0) {
      ::close(ends[0]);
      return fail(systemError("fcntl"));
    }
  }

  // The running executable itself, whatever its file is called or renamed to meanwhile.
  const std::string path = program.empty() ? std::string("/proc/self/exe") : program.string();
  std::vector<std::string> argvStore{program.empty() ? std::string("ivbk") : path};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, childEnd, kChannelFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kChannelFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The main process may block or ignore signals (browser mode waits for SIGTERM with
  // sigwait); the worker starts with every signal at its default.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(childEnd);
  if (spawned != 0) {
    ::close(ends[0]);
    return fail(std::strerror(spawned));
  }

  std::unique_ptr<WorkerProcess> worker(new WorkerProcess());
  worker->pid_ = pid;
  worker->channel_ = ends[0];
  worker->pidfd_ = pidfdOpen(pid);
  if (worker->pidfd_ < 0) {
    const std::string why = systemError("pidfd_open");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    worker->end_ = WorkerEnd{WorkerEnd::Kind::Signal, SIGKILL};
    return fail(why);
  }
  // The limits are in place before the worker is given anything to read. A limit this
  // process runs under already (a ulimit of the user) is never raised, which only a
  // privileged process may do.
  const rlimit noCore{0, 0};
  bool limited = ::prlimit(pid, RLIMIT_CORE, &noCore, nullptr) == 0;
  // RLIMIT_DATA counts every private writable mapping (brk and mmap alike), not the
  // address space that shared libraries take up.
  rlimit memory{};
  if (limited && limits.memoryBytes != 0 && ::prlimit(pid, RLIMIT_DATA, nullptr, &memory) == 0) {
    if (memory.rlim_max == RLIM_INFINITY || limits.memoryBytes < memory.rlim_max) {
      memory.rlim_cur = memory.rlim_max = limits.memoryBytes;
    } else {
      memory.rlim_cur = memory.rlim_max;
    }
    limited = ::prlimit(pid, RLIMIT_DATA, &memory, nullptr) == 0;
  }
  if (!limited) return fail(systemError("prlimit"));  // the destructor ends it
  return worker;
}

WorkerProcess::~WorkerProcess() {
  if (pidfd_ >= 0 && !end_) {
    kill();
    (void)reap(std::chrono::seconds(2));
  }
  if (channel_ >= 0) ::close(channel_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

Result<> WorkerProcess::allowCpuFromNow(std::chrono::seconds budget) {
  clockid_t clock{};
  timespec used{};
  if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &used) != 0) {
    return fail(systemError("clock_gettime"));
  }
  rlimit cpu{};
  if (::prlimit(pid_, RLIMIT_CPU, nullptr, &cpu) != 0) return fail(systemError("prlimit"));
  // Whole seconds: the time already used is rounded up, so the budget is never cut short.
  const auto soft = static_cast<rlim_t>(used.tv_sec + 1 + budget.count());
  cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? soft : std::min(soft, cpu.rlim_max);
  if (::prlimit(pid_, RLIMIT_CPU, &cpu, nullptr) != 0) return fail(systemError("prlimit"));
  return {};
}

Result<> WorkerProcess::send(std::string_view message) { return sendFrame(channel_, message); }

ReceiveStatus WorkerProcess::receive(std::string& message, Clock::time_point deadline, size_t maxSize) {
  char header[kHeaderSize];
  switch (readExact(channel_, header, kHeaderSize, &deadline)) {
    case ReadStatus::Ok: break;
    case ReadStatus::TimedOut: return ReceiveStatus::TimedOut;
    default: return ReceiveStatus::Closed;
  }
  const uint32_t n = frameLength(header);
  if (n > maxSize) return ReceiveStatus::Invalid;
  message.resize(n);
  switch (readExact(channel_, message.data(), n, &deadline)) {
    case ReadStatus::Ok: return ReceiveStatus::Ok;
    case ReadStatus::TimedOut: return ReceiveStatus::TimedOut;
    default: return ReceiveStatus::Closed;
  }
}

void WorkerProcess::kill() {
  // Through the process descriptor: the signal can never reach another process that has
  // been given the same id after this one was reaped.
  if (pidfd_ >= 0) pidfdSendSignal(pidfd_, SIGKILL);
}

void WorkerProcess::closeChannel() {
  if (channel_ >= 0) ::shutdown(channel_, SHUT_RDWR);
}

std::optional<WorkerEnd> WorkerProcess::reap(std::chrono::milliseconds wait) {
  if (end_ || pidfd_ < 0) return end_;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
    if (rc == 0 && info.si_pid != 0) {
      if (info.si_code == CLD_EXITED) {
        end_ = WorkerEnd{WorkerEnd::Kind::Exited, info.si_status};
      } else {
        end_ = WorkerEnd{info.si_status == SIGXCPU ? WorkerEnd::Kind::CpuLimit : WorkerEnd::Kind::Signal,
                         info.si_status};
      }
      return end_;
    }
    if (rc != 0 && errno == ECHILD) {
      // Reaped elsewhere (a handler that reaps every child); how it ended is lost.
      end_ = WorkerEnd{WorkerEnd::Kind::Signal, 0};
      return end_;
    }
    const int left = remainingMs(deadline);
    if (left == 0) return std::nullopt;
    // The descriptor becomes readable when the process ends.
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return std::nullopt;
  }
}

void WorkerProcess::forget() {
  if (channel_ >= 0) ::close(channel_);
  if (pidfd_ >= 0) ::close(pidfd_);
  channel_ = pidfd_ = -1;
  end_ = WorkerEnd{};
}

Result<WorkerChannel> WorkerChannel::inherited() {
  struct stat st {};
  if (::fstat(kChannelFd, &st) != 0 || !S_ISSOCK(st.st_mode)) return fail("没有与主进程的通道");
  ::fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
  return WorkerChannel(kChannelFd);
}

WorkerChannel::WorkerChannel(WorkerChannel&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WorkerChannel::~WorkerChannel() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<std::string>> WorkerChannel::receive(size_t maxSize) {
  char header[kHeaderSize];
  switch (readExact(fd_, header, kHeaderSize, nullptr)) {
    case ReadStatus::Ok: break;
    case ReadStatus::Closed: return std::nullopt;
    default: return fail(std::strerror(errno));
  }
  const uint32_t n = frameLength(header);
  if (n > maxSize) return fail("消息过长");
  std::string message(n, '\0');
  if (readExact(fd_, message.data(), n, nullptr) != ReadStatus::Ok) return fail("消息不完整");
  return message;
}

Result<> WorkerChannel::send(std::string_view message) { return sendFrame(fd_, message); }

uint64_t peakResidentBytes() {
  // The process's own peak (VmHWM): the peak getrusage gives is carried over from the
  // process that started this one, so a worker started by a large main process would count
  // the main process's memory as its own.
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "VmHWM: %llu kB", &kb) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<uint64_t>(kb) * 1024;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace ivbk::platform
