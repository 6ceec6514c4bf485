// Readiness of many receiving descriptors on one lane of an event loop, for links that bring a
// steady stream of small writes (the gateway's voice: a packet pair every 20 ms per call).
//
// The lane's Asio reactor would cost one system call per arrival beyond the read itself (a read
// that finds nothing after each one, or an epoll_ctl to wait again). The poller keeps the lane's
// voice descriptors in an epoll set of its own, registered once, edge-triggered; the lane's
// reactor waits only for that set. When it wakes, one epoll_wait gives every descriptor that has
// bytes and each watcher reads its own; a descriptor costs nothing more until its next bytes come.
//
// Everything here runs on the lane's thread: Watch, Forget and the watchers' OnReadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vekloop/event_loop.h"

namespace vek {

class LanePoller {
 public:
  class Watcher {
   public:
    virtual ~Watcher() = default;
    // New bytes came on the descriptor, or it closed or failed. Read until a read comes short or
    // finds nothing; the next call comes with the next bytes. It may call Forget for its own
    // descriptor (and then close it).
    virtual void OnReadable() = 0;
  };

  // The poller of `lane` of `loop` (the loop makes one per lane as it starts). Call it on that
  // lane.
  static LanePoller& Of(EventLoop& loop, std::size_t lane);

  // Opens its epoll set at once, so that a loop's descriptors are all there from its start.
  explicit LanePoller(EventLoop::Lane& lane);
  ~LanePoller();
  LanePoller(const LanePoller&) = delete;
  LanePoller& operator=(const LanePoller&) = delete;

  // Watches `fd` until Forget, holding `watcher` meanwhile. False, with errno, when the kernel
  // refuses (the descriptor is not watched then).
  bool Watch(int fd, std::shared_ptr<Watcher> watcher);
  // Stops watching `fd`; call it before closing the descriptor. A watcher forgotten while the
  // poller hands out readiness is let go once that round is over.
  void Forget(int fd);
  // Descriptors watched now (for tests).
  std::size_t Watched() const { return watched_; }

 private:
  struct Entry {
    std::shared_ptr<Watcher> watcher;
    uint32_t generation = 0;
  };
  struct Wait;  // the lane reactor's wait for the poller's epoll set (Asio, in the .cpp)

  bool Open();
  void Arm();
  void Dispatch();

  EventLoop::Lane& lane_;
  int epoll_ = -1;
  std::unique_ptr<Wait> wait_;
  std::vector<Entry> byFd_;
  std::vector<std::shared_ptr<Watcher>> forgotten_;  // let go after the round that forgot them
  uint32_t generation_ = 0;  // tells a descriptor number's new watcher from a forgotten one
  std::size_t watched_ = 0;
  bool dispatching_ = false;
};

}  // namespace vek
