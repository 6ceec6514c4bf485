#include "vekloop/event_loop.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <mutex>
#include <thread>

#include "vekloop/event_loop_asio.h"
#include "vekutil/usable_cores.h"

namespace vek {

namespace {

// How long a lane that woke for work lets more of it come before it takes what is ready.
constexpr auto kGather = std::chrono::microseconds(1000);

// A lane's thread. It sleeps in epoll until work comes, does the first piece at once, then takes
// what came meanwhile every kGather as long as work keeps coming. Without the pause the gateway's
// packets, which come one connection after another, would wake the lane for each of them, and a
// wake-up costs more than the packet's work (on a virtual machine each one is an inter-processor
// interrupt); with it a lane wakes at most about once per kGather, however many connections it
// reads, and a packet waits at most kGather longer.
void RunLane(boost::asio::io_context& io) {
  while (io.run_one() > 0) {
    do {
      std::this_thread::sleep_for(kGather);
    } while (io.poll() > 0);
  }
}

}  // namespace

EventLoop::EventLoop(int threads) {
  const int n = std::max(1, threads);
  for (int i = 0; i < n; ++i) {
    lanes_.push_back(std::make_unique<Lane>());
    lanes_.back()->poller = std::make_unique<LanePoller>(*lanes_.back());
  }
  for (auto& lane : lanes_) {
    threads_.emplace_back([io = &lane->io] { RunLane(*io); });
  }
}

EventLoop::~EventLoop() { Stop(); }

void EventLoop::Stop() {
  {
    std::lock_guard lock(stopMu_);
    if (stopped_) return;
    stopped_ = true;
  }
  for (auto& lane : lanes_) {
    lane->work.reset();
    // Handlers still queued are abandoned, not run.
    lane->io.stop();
  }
  for (auto& t : threads_) t.join();
}

std::size_t EventLoop::NextLane() { return next_.fetch_add(1) % lanes_.size(); }

void EventLoop::Post(std::size_t lane, std::function<void()> fn) {
  boost::asio::post(GetLane(lane).io, std::move(fn));
}

EventLoop& CallEventLoop() {
  // More lanes than cores would only take turns on them, each waking for fewer packets.
  static EventLoop loop(std::clamp(UsableCores(), 1, 4));
  return loop;
}

struct LoopTimer::Impl {
  explicit Impl(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  std::mutex mu;
  bool done = false;  // fired or cancelled
};

std::shared_ptr<LoopTimer> LoopTimer::Start(EventLoop& loop, std::size_t lane,
                                            std::chrono::milliseconds delay,
                                            std::function<void()> fire) {
  auto impl = std::make_shared<Impl>(LaneContext(loop, lane));
  impl->timer.expires_after(delay);
  // The handler shares ownership of `impl`, so the timer outlives a dropped handle.
  impl->timer.async_wait([impl, fire = std::move(fire)](const boost::system::error_code& ec) {
    if (ec) return;
    {
      std::lock_guard lock(impl->mu);
      if (impl->done) return;  // cancelled after the expiry was already queued
      impl->done = true;
    }
    // Called without the lock, so `fire` may itself call Cancel or Done.
    fire();
  });
  return std::shared_ptr<LoopTimer>(new LoopTimer(std::move(impl)));
}

LoopTimer::~LoopTimer() = default;  // a dropped handle leaves the timer running

// True means `fire` will not run; false means it was already started or cancelled.
bool LoopTimer::Cancel() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->done) return false;
    impl_->done = true;
  }
  // The timer object belongs to its lane: cancel it there, so its wait ends and releases `fire`.
  boost::asio::post(impl_->timer.get_executor(), [impl = impl_] { impl->timer.cancel(); });
  return true;
}

bool LoopTimer::Done() const {
  std::lock_guard lock(impl_->mu);
  return impl_->done;
}

}  // namespace vek
