/*
 * A watcher thread waits for destruction up to the grace period, otherwise logging a warning and
 * ending the process.
 */
#include "shell/exit_deadline.h"

#include "platform/process.h"

namespace ivbk::shell {

ExitDeadline::ExitDeadline(std::chrono::milliseconds grace, Logger& logger)
    : watch_([this, grace, &logger] {
        std::unique_lock lock(mu_);
        // True only when the destructor set done_ in time; the predicate also absorbs spurious
        // wakeups.
        if (cv_.wait_for(lock, grace, [this] { return done_; })) return;
        logger.warning("退出超时，强制结束进程");
        platform::exitProcess(0);
      }) {}

ExitDeadline::~ExitDeadline() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  watch_.join();
}

}  // namespace ivbk::shell
