#include "vekhttp/readiness.h"

#include <utility>

namespace vek {

void Readiness::SetListenerCheck(std::function<std::string()> check) {
  std::lock_guard lock(mu_);
  listenerCheck_ = std::move(check);
}

void Readiness::Reset() {
  SetListenerCheck(nullptr);
  configLoaded_.store(false);
  sessionsRunning_.store(false);
  stopping_.store(false);
}

std::string Readiness::Reason() const {
  if (stopping_.load()) return "stopping";
  if (!configLoaded_.load()) return "configuration not loaded";
  {
    // The check runs under this lock, so it must not call SetListenerCheck.
    std::lock_guard lock(mu_);
    if (!listenerCheck_) return "listeners not started";
    if (std::string why = listenerCheck_(); !why.empty()) return why;
  }
  if (!sessionsRunning_.load()) return "sessions not running";
  return {};
}

Readiness& ServiceReadiness() {
  static Readiness* readiness = new Readiness();  // read by the HTTP threads until the process ends
  return *readiness;
}

}  // namespace vek
