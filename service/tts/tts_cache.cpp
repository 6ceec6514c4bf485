/*
 * Keeps synthesized audio in a least-recently-used list bounded by bytes, and lets concurrent
 * requests for one key share a single synthesis. The first caller registers a Flight and
 * synthesizes without the lock; later ones wait on landed_ and copy its result, failures included.
 */
#include "tts_cache.h"

#include <fmt/format.h>

namespace vek {

// Engine "ab" with voice "c" starts 2:1, engine "a" with voice "bc" starts 1:2, though both join
// to "abc".
std::string SynthesisKey(std::string_view engine, std::string_view voice, int32_t rate,
                         std::string_view text) {
  // Lengths first, so that no two different tuples give the same key.
  return fmt::format("{}:{}:{}:{}:{}{}{}", engine.size(), voice.size(), rate, text.size(), engine,
                     voice, text);
}

TTSResult SynthesisCache::Get(const std::string& key,
                              const std::function<TTSResult()>& synthesize) {
  std::shared_ptr<Flight> flight;
  bool mine = false;
  {
    std::unique_lock lock(mu_);
    if (auto hit = index_.find(key); hit != index_.end()) {
      lru_.splice(lru_.begin(), lru_, hit->second);  // now the most recently used
      return {*hit->second->second, nullptr};
    }
    auto& slot = flights_[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
      mine = true;
    }
    flight = slot;
    if (!mine) {
      landed_.wait(lock, [&] { return flight->done; });
      return flight->result;
    }
  }
  TTSResult result;
  // An escaping exception would leave the flight undone and its waiters blocked forever.
  try {
    result = synthesize();
  } catch (...) {
    result = {{}, VekErr(VEKERRTTSFail, "synthesis failed")};
  }
  {
    std::lock_guard lock(mu_);
    // Failures are not stored, so the next request tries again. Storing and erasing the flight
    // under one lock keeps a key from being inserted twice.
    if (result.err == nullptr && !result.audio.empty()) InsertLocked(key, result.audio);
    flight->result = result;
    flight->done = true;
    flights_.erase(key);
  }
  landed_.notify_all();
  return result;
}

void SynthesisCache::InsertLocked(const std::string& key, const std::vector<uint8_t>& audio) {
  const std::size_t size = audio.size() + key.size();
  if (size > capacity_) return;  // larger than the whole cache (or the cache is off)
  while (bytes_ + size > capacity_ && !lru_.empty()) {
    auto& victim = lru_.back();
    // bytes_ counts audio plus key, as size does above. The victim's key is needed here and for
    // the index, so the node goes last.
    bytes_ -= victim.second->size() + victim.first.size();
    index_.erase(victim.first);
    lru_.pop_back();
  }
  lru_.emplace_front(key, std::make_shared<const std::vector<uint8_t>>(audio));
  index_[key] = lru_.begin();
  bytes_ += size;
}

std::size_t SynthesisCache::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::size_t SynthesisCache::Entries() const {
  std::lock_guard lock(mu_);
  return lru_.size();
}

}  // namespace vek
