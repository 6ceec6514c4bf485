/*
 * Saves the thread's signal mask and whether SIGPIPE was already pending, then uses both on
 * destruction to decide what to discard and what to restore. Signal masks belong to a thread, so a
 * guard must be destroyed on the thread that created it.
 */
#include "tls_sigpipe.h"

#include <pthread.h>
#include <cerrno>
#include <ctime>

namespace tlswrap {

namespace {

sigset_t pipeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
  const int savedErrno = errno;
  sigset_t set = pipeSet();
  pthread_sigmask(SIG_BLOCK, &set, &oldMask_);
  // A SIGPIPE that was already waiting belongs to someone else: leave it alone.
  pendingBefore_ = sigpipePending();
  errno = savedErrno;
}

SigpipeGuard::~SigpipeGuard() {
  const int savedErrno = errno;
  // The signal is taken while still blocked; restoring the mask first could deliver it. The zero
  // time-out means this never waits.
  if (!pendingBefore_ && sigpipePending()) {
    sigset_t set = pipeSet();
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  errno = savedErrno;
}

}  // namespace tlswrap
