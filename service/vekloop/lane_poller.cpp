#include "vekloop/lane_poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>

#include "vekloop/event_loop_asio.h"

namespace vek {

namespace {
constexpr int kEventsPerWait = 256;

uint64_t Key(int fd, uint32_t generation) {
  return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
}
}  // namespace

struct LanePoller::Wait {
  explicit Wait(boost::asio::io_context& io) : set(io) {}
  boost::asio::posix::stream_descriptor set;  // the poller's epoll descriptor, seen by the lane
};

LanePoller& LanePoller::Of(EventLoop& loop, std::size_t lane) {
  EventLoop::Lane& l = loop.GetLane(lane);
  if (!l.poller) l.poller = std::make_unique<LanePoller>(l);
  return *l.poller;
}

LanePoller::LanePoller(EventLoop::Lane& lane) : lane_(lane) {
  Open();  // a failure now is tried again by the first Watch
}

LanePoller::~LanePoller() {
  if (wait_) {
    boost::system::error_code ignored;
    wait_->set.close(ignored);  // closes epoll_
  } else if (epoll_ >= 0) {
    ::close(epoll_);
  }
}

bool LanePoller::Open() {
  if (epoll_ >= 0) return true;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return false;
  wait_ = std::make_unique<Wait>(lane_.io);
  boost::system::error_code ec;
  wait_->set.assign(epoll_, ec);
  if (ec) {
    wait_.reset();
    ::close(epoll_);
    epoll_ = -1;
    errno = ec.value();
    return false;
  }
  Arm();
  return true;
}

bool LanePoller::Watch(int fd, std::shared_ptr<Watcher> watcher) {
  if (fd < 0 || !watcher) {
    errno = EBADF;
    return false;
  }
  if (!Open()) return false;
  if (byFd_.size() <= static_cast<std::size_t>(fd)) byFd_.resize(static_cast<std::size_t>(fd) + 1);
  Entry& e = byFd_[static_cast<std::size_t>(fd)];
  if (e.watcher) Forget(fd);  // a descriptor number reused without Forget: the new one wins
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  e.generation = ++generation_;
  ev.data.u64 = Key(fd, e.generation);
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  e.watcher = std::move(watcher);
  ++watched_;
  return true;
}

void LanePoller::Forget(int fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= byFd_.size()) return;
  Entry& e = byFd_[static_cast<std::size_t>(fd)];
  if (!e.watcher) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);  // closing the descriptor would do it too
  --watched_;
  ++e.generation;  // an event of this round still in hand no longer reaches it
  if (dispatching_) {
    forgotten_.push_back(std::move(e.watcher));
  } else {
    e.watcher.reset();
  }
}

void LanePoller::Arm() {
  wait_->set.async_wait(boost::asio::posix::descriptor_base::wait_read,
                        [this](const boost::system::error_code& ec) {
                          if (ec) return;  // the lane is going away
                          Dispatch();
                          Arm();
                        });
}

void LanePoller::Dispatch() {
  dispatching_ = true;
  epoll_event events[kEventsPerWait];
  for (;;) {
    int n = ::epoll_wait(epoll_, events, kEventsPerWait, 0);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
      const auto generation = static_cast<uint32_t>(events[i].data.u64 >> 32);
      if (static_cast<std::size_t>(fd) >= byFd_.size()) continue;
      const Entry& e = byFd_[static_cast<std::size_t>(fd)];
      if (!e.watcher || e.generation != generation) continue;  // forgotten meanwhile
      Watcher* w = e.watcher.get();  // kept alive by forgotten_ if it forgets itself
      w->OnReadable();
    }
    if (n < kEventsPerWait) break;
  }
  dispatching_ = false;
  forgotten_.clear();
}

}  // namespace vek
