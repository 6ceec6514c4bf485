// Sleeping that a stop request cuts short, for tasks owned by a std::jthread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vek {

// Sleeps until `deadline` or until a stop is asked on `stop`. True when the stop was asked.
template <typename Clock, typename Duration>
bool SleepUntil(const std::stop_token& stop, std::chrono::time_point<Clock, Duration> deadline) {
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  woken.wait_until(lock, stop, deadline, [] { return false; });
  return stop.stop_requested();
}

// Sleeps until a stop is asked on `stop`.
inline void SleepUntilStopped(const std::stop_token& stop) {
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  woken.wait(lock, stop, [] { return false; });
}

}  // namespace vek
