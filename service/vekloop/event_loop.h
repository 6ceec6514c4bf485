// The service's event loop: a small fixed set of reactor threads that read every call's voice and
// run the calls' timers. Each thread has an Asio io_context of its own (a "lane"); what belongs to
// one call (its voice connection, its timers) stays on one lane, so it runs in order and never
// concurrently with itself, without locks.
//
// Work posted to a lane must not block: a handler that waits stalls every call of its lane. Work
// that blocks (recognition, synthesis, network calls) goes to a WorkerPool.
//
// The Asio side (the lanes' io_contexts) is in event_loop_asio.h, for the few source files that
// use Asio directly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vek {

class EventLoop {
 public:
  // Starts `threads` reactor threads (at least 1).
  explicit EventLoop(int threads);
  // Stops and joins the threads; handlers not yet run are dropped.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Stops the lanes and joins their threads. Idempotent; must not be called from a lane.
  void Stop();

  std::size_t Lanes() const { return lanes_.size(); }
  // The lane for the next call (round robin).
  std::size_t NextLane();
  // The lane for `key` (a session number): everything of one session (its voice connection, its
  // timers) goes to the same lane, and consecutive keys spread over the lanes.
  std::size_t LaneFor(std::size_t key) const { return key % lanes_.size(); }
  // Runs `fn` on lane `lane` (taken modulo Lanes()).
  void Post(std::size_t lane, std::function<void()> fn);

  struct Lane;
  Lane& GetLane(std::size_t lane) { return *lanes_[lane % lanes_.size()]; }

 private:
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
  std::mutex stopMu_;
  bool stopped_ = false;
};

// The process's event loop for calls: one lane per core it may run on (UsableCores), at most 4,
// made on first use. It is stopped and joined when the process ends normally.
EventLoop& CallEventLoop();

// A one-shot timer on a lane of an event loop.
class LoopTimer {
 public:
  // Runs `fire` on `lane` of `loop` once `delay` has passed on the steady clock, unless Cancel
  // comes first.
  static std::shared_ptr<LoopTimer> Start(EventLoop& loop, std::size_t lane,
                                          std::chrono::milliseconds delay,
                                          std::function<void()> fire);
  ~LoopTimer();
  // Prevents `fire` from running. True when the timer was still waiting.
  bool Cancel();
  // Fired or cancelled.
  bool Done() const;

  struct Impl;

 private:
  explicit LoopTimer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace vek
