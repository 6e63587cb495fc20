#pragma once
// Closing never waits without bound. Once the user or the system has asked the program to
// end, whatever has not finished within a grace period (a stuck call, an import, an update
// download) is cut short and the process exits; the store's transactions keep the database
// whole either way.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/logger.h"

namespace ivbk::shell {

inline constexpr std::chrono::seconds kShutdownGrace{3};

class ExitDeadline {
 public:
  // Ends the process with exit code 0 unless destroyed within grace.
  ExitDeadline(std::chrono::milliseconds grace, Logger& logger);
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watch_;
};

}  // namespace ivbk::shell
