/*
 * Keeps the stop signals blocked, so that they stay pending until Wait takes one with sigwait; no
 * signal handler is involved.
 */
#include "vekcli/stop_signals.h"

#include <pthread.h>

namespace vek::cli {

StopSignals::StopSignals(std::initializer_list<int> more) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  for (int sig : more) sigaddset(&set_, sig);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int StopSignals::Wait() {
  int sig = 0;
  while (sigwait(&set_, &sig) != 0) {
  }
  return sig;
}

}  // namespace vek::cli
