/*
 * Numbers events and keeps the newest in a ring under one mutex, from which waiting listeners copy
 * what they have not seen.
 */
#include "vekconsole/live_feed.h"

namespace vek::console {

void LiveFeed::Publish(std::string type, std::string data) {
  {
    std::lock_guard lock(mu_);
    ring_.push_back(LiveEvent{++lastId_, std::move(type), std::move(data)});
    while (ring_.size() > keep_) ring_.pop_front();
  }
  cv_.notify_all();
}

std::vector<LiveEvent> LiveFeed::After(int64_t afterId, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  // Returns at once when a later event exists; after a timeout the result is empty.
  cv_.wait_for(lock, wait, [&] { return lastId_ > afterId; });
  std::vector<LiveEvent> out;
  for (const LiveEvent& e : ring_) {
    if (e.id > afterId) out.push_back(e);
  }
  return out;
}

int64_t LiveFeed::LastId() const {
  std::lock_guard lock(mu_);
  return lastId_;
}

}  // namespace vek::console
