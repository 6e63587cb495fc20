#pragma once
// Helper processes that do risky work for this program (reading untrusted files): started
// with limits the operating system enforces, spoken to over one two-way channel of
// length-prefixed messages, and ended at once when they overrun. The POSIX implementation
// uses rlimits, a socket pair and a process descriptor; a Windows one would put the same
// limits on a job object (its process-memory and per-process CPU-time limits) and speak
// over a pipe pair.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace ivbk::platform {

struct WorkerLimits {
  // The process's own writable memory (heap and other private mappings), enforced by the
  // system: allocations beyond it fail. Libraries mapped from files do not count, so the
  // figure means the same for a small worker and for a program that links a window
  // toolkit. 0 for none.
  uint64_t memoryBytes = 0;
};

// How a worker process ended.
struct WorkerEnd {
  enum class Kind {
    Exited,    // it returned or called exit; code is the exit status
    CpuLimit,  // the system ended it for using up its CPU time
    Signal,    // ended by a signal (a crash, a failed allocation in a library, or kill); code is the signal
  };
  Kind kind = Kind::Exited;
  int code = 0;
};

enum class ReceiveStatus {
  Ok,
  TimedOut,  // nothing complete before the deadline
  Closed,    // the worker closed its end or is gone
  Invalid,   // a message longer than allowed
};

class WorkerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts program with args; an empty program is this program's own executable. The
  // worker finds its end of the channel with WorkerChannel::inherited(). It gets no
  // standard input, writes its standard output to our standard error, and has a process
  // group of its own, so a Ctrl+C in the terminal reaches only the main process, which
  // ends its workers itself.
  static Result<std::unique_ptr<WorkerProcess>> start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      const WorkerLimits& limits);
  // Ends the process if it still runs and reaps it.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  int id() const { return pid_; }

  // Grants the next task this much more CPU time than used so far; beyond it the system
  // ends the process.
  Result<> allowCpuFromNow(std::chrono::seconds budget);

  Result<> send(std::string_view message);
  ReceiveStatus receive(std::string& message, Clock::time_point deadline, size_t maxSize);

  // Ends the process at once. Safe from any thread, also while another one waits in
  // receive (which then returns Closed).
  void kill();

  // Closes our end of the channel, which tells a waiting worker to finish.
  void closeChannel();

  // Waits at most `wait` for the process to end and reaps it: how it ended, or none while
  // it still runs.
  std::optional<WorkerEnd> reap(std::chrono::milliseconds wait);

  // Lets go of a process this one does not own any more (a copy of the object inherited
  // through fork): our descriptors are closed, the process is neither signalled nor reaped.
  void forget();

 private:
  WorkerProcess() = default;
  int pid_ = -1;
  int pidfd_ = -1;
  int channel_ = -1;
  std::optional<WorkerEnd> end_;
};

// The worker's side of the channel.
class WorkerChannel {
 public:
  // The channel WorkerProcess::start set up for this process; an error when there is none.
  static Result<WorkerChannel> inherited();
  WorkerChannel(WorkerChannel&& other) noexcept;
  ~WorkerChannel();

  // The next message, or none when the main process has closed the channel or is gone.
  Result<std::optional<std::string>> receive(size_t maxSize);
  Result<> send(std::string_view message);

 private:
  explicit WorkerChannel(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Peak resident memory of this process so far, in bytes.
uint64_t peakResidentBytes();
// This process's id (a copy of the program made by fork has a new one).
int currentProcessId();

}  // namespace ivbk::platform
