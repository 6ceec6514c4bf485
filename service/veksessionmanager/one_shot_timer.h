// A timer that runs a function once after a delay on a task of its own, unless stopped first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vek {

class OneShotTimer {
 public:
  // Starts the timer; `fire` runs on the timer's own task when `delay` has passed.
  static std::shared_ptr<OneShotTimer> Start(std::chrono::milliseconds delay,
                                             std::function<void()> fire);
  // Prevents the function from running. True when the timer was still waiting.
  bool Stop();

 private:
  OneShotTimer() = default;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool fired_ = false;
};

}  // namespace vek
