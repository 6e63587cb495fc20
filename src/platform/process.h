#pragma once
// Starting other programs and handing files to the desktop.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"

namespace ivbk::platform {

// Starts a program detached from this process; does not wait for it. With a working
// folder the program starts there, else in ours.
Result<> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workingDir = {});
// A program started in a session of its own (detached like startProcess) that this process
// can still watch and end. The program keeps running when the handle goes.
class WatchedProcess {
 public:
  explicit WatchedProcess(int pid) : pid_(pid) {}
  // False once the program has ended.
  bool running();
  // Ends the program with everything it started, and waits for it.
  void end();

 private:
  int pid_;
  bool ended_ = false;
};
Result<WatchedProcess> startWatched(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& workingDir);
// How a program run by runWithTimeout ended: timed out (then killed), or with its exit
// code, or ended by a signal (exitCode -1); with the start of its standard output.
struct ProcessOutcome {
  bool timedOut = false;
  int exitCode = -1;
  int signal = 0;
  std::string output;
};
// Runs a program with no input and waits at most timeout for it to end. A program still
// running then is killed together with everything it started. Fails only when the program
// cannot be started, with the system's text. Keeps up to 4 KiB of its standard output;
// its standard error is discarded.
Result<ProcessOutcome> runWithTimeout(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& workingDir, std::chrono::milliseconds timeout);
// Shows the file selected in the file manager; best effort, never waits.
void revealInFileManager(const std::filesystem::path& file);
// Opens the file with the program the desktop uses for its kind (a PDF in the PDF viewer);
// best effort, never waits.
void openWithDefaultApp(const std::filesystem::path& file);
// Opens an address in the system browser; best effort.
void openUrl(const std::string& url);
// Keeps the allocator from holding freed memory per thread: calls answered on many threads
// (a 10,000-record answer is about 10 MB) otherwise leave the process at a gigabyte and more.
// Call once at start, before other threads exist.
void limitAllocatorArenas();
// Hands memory freed by a large answer back to the system (the small blocks of its parsed
// form leave holes the allocator would otherwise keep). Best effort. With keepBelow, only
// when the heap holds more free memory than that: giving back a few megabytes costs more
// (the walk, and the pages faulted in again by the next use) than keeping them.
void releaseFreeMemory(size_t keepBelow = 0);
// Answers from this size up are followed by releaseFreeMemory.
inline constexpr size_t kLargeAnswerBytes = size_t{1} << 20;
// Ends the process at once with the given code, from any thread: output buffers are
// flushed, but no destructors run while other threads may still be at work.
[[noreturn]] void exitProcess(int code);

}  // namespace ivbk::platform
