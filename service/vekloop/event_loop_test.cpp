// The event loop's timers and the worker pool, on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "vekloop/event_loop.h"
#include "vekloop/worker_pool.h"

namespace vek {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, TimersFireInDeadlineOrderAndACancelledOneNever) {
  EventLoop loop(2);
  std::mutex mu;
  std::vector<int> fired;
  std::promise<void> last;
  auto record = [&](int id) {
    std::lock_guard lock(mu);
    fired.push_back(id);
  };
  // The 60 ms timer is started before the 10 ms one, so a loop that fired in start order would put
  // 3 ahead of 1. The promise is set after record, so 3 is in the vector once the future is ready.
  auto late = LoopTimer::Start(loop, 0, 60ms, [&] {
    record(3);
    last.set_value();
  });
  auto early = LoopTimer::Start(loop, 0, 10ms, [&] { record(1); });
  auto cancelled = LoopTimer::Start(loop, 0, 30ms, [&] { record(2); });
  EXPECT_TRUE(cancelled->Cancel());
  EXPECT_FALSE(cancelled->Cancel());  // only once
  ASSERT_EQ(last.get_future().wait_for(5s), std::future_status::ready);
  std::lock_guard lock(mu);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
  EXPECT_TRUE(early->Done());
  EXPECT_FALSE(early->Cancel());  // fired: nothing to cancel
}

TEST(EventLoop, PostedWorkOfOneLaneRunsInOrder) {
  EventLoop loop(3);
  std::vector<int> seen;
  std::promise<void> done;
  for (int i = 0; i < 1000; ++i) {
    // i is copied because the loop changes it while earlier jobs may still be waiting.
    loop.Post(1, [&, i] {
      seen.push_back(i);  // one lane is one thread: no lock needed
      if (i == 999) done.set_value();
    });
  }
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(WorkerPool, AStuckJobHoldsUpOnlyItsOwnWorker) {
  WorkerPool pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds one of the two workers until release is set, so the ten jobs below can only finish on
  // the other.
  pool.Submit([released] { released.wait(); });
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < 10; ++i) {
    pool.Submit([&] {
      // fetch_add returns the old count, so only the job that gets 9 sees 10 and sets the promise;
      // a second set_value would throw.
      if (done.fetch_add(1) + 1 == 10) all.set_value();
    });
  }
  EXPECT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
  // Must come before Stop, which joins the worker still waiting on this promise.
  release.set_value();
  pool.Stop();
  EXPECT_FALSE(pool.Submit([] {}));
}

}  // namespace
}  // namespace vek
