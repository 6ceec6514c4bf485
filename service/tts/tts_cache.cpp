#include "tts/tts_cache.h"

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
    // The audio is copied out after the lock is let go: a thousand answers that find the same
    // announcement at once (or wait for its one synthesis) must not queue behind one another's
    // copies of it.
    std::unique_lock lock(mu_);
    if (auto hit = index_.find(key); hit != index_.end()) {
      lru_.splice(lru_.begin(), lru_, hit->second);  // now the most recently used
      std::shared_ptr<const std::vector<uint8_t>> audio = hit->second->second;
      lock.unlock();
      return {*audio, nullptr};
    }
    auto& slot = flights_[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
      mine = true;
    }
    flight = slot;
    if (!mine) {
      landed_.wait(lock, [&] { return flight->done; });
      lock.unlock();
      return flight->result;  // set before done, never changed after
    }
  }
  TTSResult result;
  try {
    result = synthesize();
  } catch (...) {
    result = {{}, VekErr(VEKERRTTSFail, "synthesis failed")};
  }
  // The copies for the cache and for the waiters are made before the lock is taken.
  std::shared_ptr<const std::vector<uint8_t>> kept;
  if (result.err == nullptr && !result.audio.empty()) {
    kept = std::make_shared<const std::vector<uint8_t>>(result.audio);
  }
  TTSResult landed = result;
  {
    std::lock_guard lock(mu_);
    if (kept) InsertLocked(key, std::move(kept));
    flight->result = std::move(landed);
    flight->done = true;
    flights_.erase(key);
  }
  landed_.notify_all();
  return result;
}

void SynthesisCache::InsertLocked(const std::string& key,
                                  std::shared_ptr<const std::vector<uint8_t>> audio) {
  const std::size_t size = audio->size() + key.size();
  if (size > capacity_) return;  // larger than the whole cache (or the cache is off)
  while (bytes_ + size > capacity_ && !lru_.empty()) {
    auto& victim = lru_.back();
    bytes_ -= victim.second->size() + victim.first.size();
    index_.erase(victim.first);
    lru_.pop_back();
  }
  lru_.emplace_front(key, std::move(audio));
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
