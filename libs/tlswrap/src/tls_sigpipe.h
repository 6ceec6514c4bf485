// Keeps a peer that hangs up from killing the process while OpenSSL writes to its socket: the
// socket layer of OpenSSL uses plain write(), which raises SIGPIPE on a closed connection. The
// guard blocks SIGPIPE in the calling thread for the duration of one TLS call and swallows a
// SIGPIPE that the call itself raised, then restores the thread's signal mask.
#pragma once

#include <signal.h>

namespace tlswrap {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t oldMask_;
  bool pendingBefore_ = false;
};

}  // namespace tlswrap
