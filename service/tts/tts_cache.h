// Synthesized audio kept for announcements that repeat (greetings, menus, goodbyes), shared by
// all sessions. The key is the engine, the voice, the rate and the exact text. The cache is
// bounded in bytes of audio and evicts the least recently used entry. Concurrent requests for
// one key wait for a single synthesis instead of starting one each. Failures and empty audio
// are never kept: the next request asks the engine again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tts/tts.h"

namespace vek {

class SynthesisCache {
 public:
  // `capacityBytes` 0: nothing is kept, every request synthesizes.
  explicit SynthesisCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

  // The audio for `key`: from the cache, from a synthesis another request has running, or from
  // `synthesize` (called on this task, without the cache's lock).
  TTSResult Get(const std::string& key, const std::function<TTSResult()>& synthesize);

  std::size_t Bytes() const;
  std::size_t Entries() const;

 private:
  struct Flight {  // one synthesis that requests for the same key wait for
    bool done = false;
    TTSResult result;
  };
  using Lru = std::list<std::pair<std::string, std::shared_ptr<const std::vector<uint8_t>>>>;

  void InsertLocked(const std::string& key, std::shared_ptr<const std::vector<uint8_t>> audio);

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable landed_;
  Lru lru_;  // most recently used first
  std::unordered_map<std::string, Lru::iterator> index_;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
  std::size_t bytes_ = 0;
};

// The key of one announcement.
std::string SynthesisKey(std::string_view engine, std::string_view voice, int32_t rate,
                         std::string_view text);

}  // namespace vek
