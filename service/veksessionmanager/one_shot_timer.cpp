#include "one_shot_timer.h"

#include <thread>

namespace vek {

std::shared_ptr<OneShotTimer> OneShotTimer::Start(std::chrono::milliseconds delay,
                                                  std::function<void()> fire) {
  std::shared_ptr<OneShotTimer> timer(new OneShotTimer());
  auto deadline = std::chrono::steady_clock::now() + delay;
  std::thread([timer, deadline, fire = std::move(fire)] {
    {
      std::unique_lock lock(timer->mu_);
      if (timer->cv_.wait_until(lock, deadline, [&] { return timer->stopped_; })) return;
      timer->fired_ = true;
    }
    fire();
  }).detach();
  return timer;
}

bool OneShotTimer::Stop() {
  std::lock_guard lock(mu_);
  if (fired_ || stopped_) return false;
  stopped_ = true;
  cv_.notify_all();
  return true;
}

}  // namespace vek
