/*
 * Wraps a nonblocking eventfd: signal adds one to its counter, and clear reads it back to zero, so
 * several signals need one clear.
 */
#include "platform/wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ivbk::platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::signal() {
  const uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

void WakeEvent::clear() {
  uint64_t count = 0;
  (void)!::read(fd_, &count, sizeof count);
}

}  // namespace ivbk::platform
