// A timer that runs a function once after a delay, unless stopped first. It waits on the call
// event loop's steady timers: no task of its own, and a step of the wall clock does not move it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "vekloop/event_loop.h"

namespace vek {

class OneShotTimer {
 public:
  // Starts the timer; `fire` runs on a thread of the call event loop when `delay` has passed, so
  // it must not block.
  static std::shared_ptr<OneShotTimer> Start(std::chrono::milliseconds delay,
                                             std::function<void()> fire);
  // The same on the lane of session `session`, the lane that reads the session's voice: the
  // timer and the voice task that looks at what it set run on one thread.
  static std::shared_ptr<OneShotTimer> StartFor(int session, std::chrono::milliseconds delay,
                                                std::function<void()> fire);
  // Prevents the function from running. True when the timer was still waiting.
  bool Stop();
  // Fired or stopped.
  bool Done() const;

 private:
  explicit OneShotTimer(std::shared_ptr<LoopTimer> timer) : timer_(std::move(timer)) {}
  std::shared_ptr<LoopTimer> timer_;
};

}  // namespace vek
