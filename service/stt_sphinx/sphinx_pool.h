// A bounded pool of loaded PocketSphinx decoders. Loading a decoder takes a few hundred
// milliseconds and tens of MiB, so they are loaded once at start-up and lent to one utterance
// at a time; an utterance that finds them all busy waits for one to come back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stt_sphinx/sphinx_decoder.h"

namespace vek {

class SphinxPool {
 public:
  // Loads settings.decoders decoders (SphinxDefaultDecoders when 0). Null with *error set when
  // a file is missing or a decoder does not load: the message names the file or the settings.
  static std::unique_ptr<SphinxPool> Create(const SphinxSettings& settings, std::string* error);

  // A decoder lent to one utterance; given back when the lease goes away.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : pool_(other.pool_), decoder_(other.decoder_) {
      other.pool_ = nullptr;
      other.decoder_ = nullptr;
    }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    explicit operator bool() const { return decoder_ != nullptr; }
    SphinxDecoder* operator->() const { return decoder_; }

   private:
    friend class SphinxPool;
    Lease(SphinxPool* pool, SphinxDecoder* decoder) : pool_(pool), decoder_(decoder) {}
    SphinxPool* pool_ = nullptr;
    SphinxDecoder* decoder_ = nullptr;
  };

  // A free decoder, waiting up to `wait` for one; an empty lease when none came back in time.
  Lease Acquire(std::chrono::milliseconds wait);

  int size() const { return static_cast<int>(all_.size()); }
  int busy() const;
  bool grammarMode() const { return grammarMode_; }

 private:
  SphinxPool() = default;
  void Release(SphinxDecoder* decoder);

  std::vector<std::unique_ptr<SphinxDecoder>> all_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<SphinxDecoder*> free_;  // guarded by mu_
  bool grammarMode_ = false;
};

}  // namespace vek
