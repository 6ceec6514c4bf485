// Whether the daemon is ready for calls, as GET /readyz reports it: the configuration is loaded,
// the call-signal and voice listeners are up, the sessions run, and no stop has begun.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace vek {

class Readiness {
 public:
  void SetConfigLoaded() { configLoaded_.store(true); }
  void SetSessionsRunning() { sessionsRunning_.store(true); }
  // Asked at each check: empty while the gateway's listeners are up, else what is wrong.
  void SetListenerCheck(std::function<std::string()> check);
  // The stop path calls this first, so that balancers stop sending calls before the listeners
  // close. Irreversible until the next run's Reset.
  void SetStopping() { stopping_.store(true); }

  // A new run of the service in this process begins: nothing is ready and no stop has begun.
  void Reset();

  // Empty when ready, else a short reason ("stopping", "configuration not loaded", ...).
  std::string Reason() const;

 private:
  std::atomic<bool> configLoaded_{false};
  std::atomic<bool> sessionsRunning_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;  // guards listenerCheck_
  std::function<std::string()> listenerCheck_;
};

// The process's one readiness state.
Readiness& ServiceReadiness();

}  // namespace vek
