// The lane poller on real socket pairs and a real event loop.
#include "vekloop/lane_poller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vekloop/event_loop.h"

namespace vek {
namespace {

using namespace std::chrono_literals;

// Runs `fn` on lane 0 of `loop` and waits for it.
template <typename Fn>
auto OnLane(EventLoop& loop, Fn fn) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto done = task.get_future();
  loop.Post(0, [&task] { task(); });
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  return done.get();
}

// Reads what its descriptor has on each readiness; forgets and closes it at the end of the
// stream.
struct Reader : LanePoller::Watcher {
  Reader(EventLoop& loop, int fd) : loop(loop), fd(fd) {}
  ~Reader() override {
    if (fd >= 0) ::close(fd);
  }
  void OnReadable() override {
    ++calls;
    char buf[64];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        std::lock_guard lock(mu);
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {  // the end: the watcher lets go of its own descriptor inside the round
        LanePoller::Of(loop, 0).Forget(fd);
        ::close(fd);
        fd = -1;
        ended.store(true);
      }
      return;
    }
  }
  std::string Got() {
    std::lock_guard lock(mu);
    return got;
  }

  EventLoop& loop;
  int fd;
  std::atomic<int> calls{0};
  std::atomic<bool> ended{false};
  std::mutex mu;
  std::string got;
};

struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    if (fds[0] >= 0) ::close(fds[0]);
  }
  int Take() { return std::exchange(fds[1], -1); }  // the side the poller watches
  void Send(const std::string& s) const {
    ASSERT_EQ(::send(fds[0], s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
  }
  void CloseSender() { ::close(std::exchange(fds[0], -1)); }
  int fds[2] = {-1, -1};
};

template <typename Pred>
bool Eventually(Pred pred) {
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(1ms)) {
    if (pred()) return true;
  }
  return pred();
}

TEST(LanePoller, EachArrivalReachesItsWatcherOnTheLane) {
  EventLoop loop(1);
  std::vector<SocketPair> pairs(5);
  std::vector<std::shared_ptr<Reader>> readers;
  for (auto& p : pairs) readers.push_back(std::make_shared<Reader>(loop, p.Take()));
  OnLane(loop, [&] {
    for (auto& r : readers) EXPECT_TRUE(LanePoller::Of(loop, 0).Watch(r->fd, r));
    return 0;
  });
  // Several descriptors ready at once are all served; each one again on its next bytes.
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i].Send("a" + std::to_string(i));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_TRUE(Eventually([&] { return readers[i]->Got() == "a" + std::to_string(i); }));
  }
  pairs[2].Send("bc");
  EXPECT_TRUE(Eventually([&] { return readers[2]->Got() == "a2bc"; }));
  EXPECT_EQ(readers[0]->Got(), "a0");
  EXPECT_EQ(OnLane(loop, [&] { return LanePoller::Of(loop, 0).Watched(); }), 5u);
}

TEST(LanePoller, AWatcherMayForgetItselfAndIsThenLetGo) {
  EventLoop loop(1);
  SocketPair p;
  auto reader = std::make_shared<Reader>(loop, p.Take());
  std::weak_ptr<Reader> weak = reader;
  OnLane(loop, [&] { return LanePoller::Of(loop, 0).Watch(reader->fd, reader); });
  reader.reset();  // the poller holds it now
  p.Send("last");
  p.CloseSender();
  ASSERT_TRUE(Eventually([&] {
    auto r = weak.lock();
    return !r || r->ended.load();
  }));
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));  // let go after its round
  EXPECT_EQ(OnLane(loop, [&] { return LanePoller::Of(loop, 0).Watched(); }), 0u);
}

TEST(LanePoller, AForgottenDescriptorIsNotReported) {
  EventLoop loop(1);
  SocketPair p;
  auto reader = std::make_shared<Reader>(loop, p.Take());
  OnLane(loop, [&] { return LanePoller::Of(loop, 0).Watch(reader->fd, reader); });
  p.Send("x");
  ASSERT_TRUE(Eventually([&] { return reader->Got() == "x"; }));
  OnLane(loop, [&] {
    LanePoller::Of(loop, 0).Forget(reader->fd);
    return 0;
  });
  const int calls = reader->calls.load();
  p.Send("y");
  // A marker on another descriptor shows the lane has handled what came after "y".
  SocketPair marker;
  auto seen = std::make_shared<Reader>(loop, marker.Take());
  OnLane(loop, [&] { return LanePoller::Of(loop, 0).Watch(seen->fd, seen); });
  marker.Send("m");
  ASSERT_TRUE(Eventually([&] { return seen->Got() == "m"; }));
  EXPECT_EQ(reader->calls.load(), calls);
  EXPECT_FALSE(OnLane(loop, [&] { return LanePoller::Of(loop, 0).Watch(-1, seen); }));
}

}  // namespace
}  // namespace vek
