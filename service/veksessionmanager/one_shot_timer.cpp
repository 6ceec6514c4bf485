/*
 * Both starters wrap a LoopTimer on the shared call event loop and differ only in how they pick
 * its lane.
 */
#include "veksessionmanager/one_shot_timer.h"

namespace vek {

std::shared_ptr<OneShotTimer> OneShotTimer::Start(std::chrono::milliseconds delay,
                                                  std::function<void()> fire) {
  EventLoop& loop = CallEventLoop();
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<OneShotTimer>(
      new OneShotTimer(LoopTimer::Start(loop, loop.NextLane(), delay, std::move(fire))));
}

std::shared_ptr<OneShotTimer> OneShotTimer::StartFor(int session, std::chrono::milliseconds delay,
                                                     std::function<void()> fire) {
  EventLoop& loop = CallEventLoop();
  // A negative session such as -1 counts as 0; cast directly, it would become a huge size_t.
  const std::size_t lane = loop.LaneFor(static_cast<std::size_t>(session < 0 ? 0 : session));
  return std::shared_ptr<OneShotTimer>(
      new OneShotTimer(LoopTimer::Start(loop, lane, delay, std::move(fire))));
}

bool OneShotTimer::Stop() { return timer_->Cancel(); }

bool OneShotTimer::Done() const { return timer_->Done(); }

}  // namespace vek
