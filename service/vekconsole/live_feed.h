// The live events of the console (/api/live): call started, turn, barge-in, call ended. The
// recorder publishes; each listener waits for the events after the last one it has seen. The
// newest events are kept in a ring, so a listener that reconnects (Last-Event-ID) misses none
// of them; one that fell further behind starts again from the oldest kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vek::console {

struct LiveEvent {
  int64_t id = 0;    // 1, 2, ... in publishing order
  std::string type;  // "call-started", "turn", "barge-in", "call-ended"
  std::string data;  // one line of JSON
};

class LiveFeed {
 public:
  explicit LiveFeed(size_t keep = 1000) : keep_(keep) {}

  // Never waits for a listener. Any thread.
  void Publish(std::string type, std::string data);
  // The events after `afterId`, waiting up to `wait` when there are none yet.
  std::vector<LiveEvent> After(int64_t afterId, std::chrono::milliseconds wait);
  int64_t LastId() const;

 private:
  const size_t keep_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<LiveEvent> ring_;
  int64_t lastId_ = 0;
};

}  // namespace vek::console
