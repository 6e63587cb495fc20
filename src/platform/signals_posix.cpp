/*
 * Blocks SIGINT and SIGTERM in the thread's signal mask, which new threads inherit, then takes
 * them one at a time with sigwait.
 */
#include <pthread.h>
#include <signal.h>

#include "platform/signals.h"

namespace ivbk::platform {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void holdStopRequests() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopRequest() {
  const sigset_t set = stopSignals();
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace ivbk::platform
