/*
 * Lends a fixed set of decoders to one borrower at a time. Create loads them all, Acquire takes
 * one from the free list under the mutex, and the lease's destructor gives it back through
 * Release, which wakes one waiter.
 */
#include "stt_sphinx/sphinx_pool.h"

#include <fmt/format.h>

namespace vek {

std::unique_ptr<SphinxPool> SphinxPool::Create(const SphinxSettings& settings, std::string* error) {
  if (std::string e = CheckSphinxFiles(settings); !e.empty()) {
    *error = e;
    return nullptr;
  }
  const bool grammar = !settings.grammar.empty();
  const int n = settings.decoders > 0 ? settings.decoders : SphinxDefaultDecoders(grammar);
  std::unique_ptr<SphinxPool> pool(new SphinxPool);
  pool->grammarMode_ = grammar;
  for (int i = 0; i < n; ++i) {
    auto d = SphinxDecoder::Load(settings, error);
    // One failed load fails the whole pool: returning here destroys it together with the decoders
    // loaded so far.
    if (!d) return nullptr;
    pool->free_.push_back(d.get());
    pool->all_.push_back(std::move(d));
  }
  return pool;
}

SphinxPool::Lease SphinxPool::Acquire(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (!freed_.wait_for(lock, wait, [this] { return !free_.empty(); })) return {};
  // Last in, first out: the decoder given back most recently is lent next.
  SphinxDecoder* d = free_.back();
  free_.pop_back();
  return Lease(this, d);
}

void SphinxPool::Release(SphinxDecoder* decoder) {
  {
    std::lock_guard lock(mu_);
    free_.push_back(decoder);
  }
  freed_.notify_one();
}

int SphinxPool::busy() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(all_.size() - free_.size());
}

SphinxPool::Lease::~Lease() {
  // A moved-from lease holds nulls and returns nothing, so a decoder is given back once.
  if (pool_ != nullptr && decoder_ != nullptr) pool_->Release(decoder_);
}

}  // namespace vek
