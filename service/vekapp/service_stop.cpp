/*
 * Keeps a stop request and the first failure under one mutex; either ends the wait, and the
 * waiters are woken after the lock is released.
 */
#include "vekapp/service_stop.h"

namespace vek {

void ServiceStop::Request() {
  {
    std::lock_guard lock(mu_);
    requested_ = true;
  }
  cv_.notify_all();
}

void ServiceStop::Fail(std::string error) {
  {
    std::lock_guard lock(mu_);
    // A later error needs no notification: the first already ended the wait.
    if (failure_) return;
    failure_ = std::move(error);
  }
  cv_.notify_all();
}

bool ServiceStop::Requested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

std::optional<std::string> ServiceStop::Failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

void ServiceStop::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return EndedLocked(); });
}

}  // namespace vek
