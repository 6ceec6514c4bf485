/*
 * Hands out one cached token and lets a single caller at a time renew it. mu_ guards the fields
 * that change, and outside the destructor the methods ending in Locked run with it held. Get
 * releases it during the fetch, while fetching_ tells later callers to wait on done_.
 */
#include "gcloud/token_cache.h"

#include <openssl/crypto.h>

namespace vek::gcloud {

TokenCache::TokenCache(Fetch fetch, Now now) : fetch_(std::move(fetch)), now_(std::move(now)) {}

TokenCache::~TokenCache() { WipeLocked(); }

void TokenCache::WipeLocked() {
  if (!token_.empty()) OPENSSL_cleanse(token_.data(), token_.size());
  token_.clear();
  quota_.clear();
  expiry_ = {};
}

// With expiry_ at 3599 s the token is fresh at 3298 s (3598 < 3599) but not at 3299 s, where both
// sides are equal.
bool TokenCache::FreshLocked(Clock::time_point now) const {
  return !token_.empty() && now + kTokenEarlyRefresh < expiry_;
}

bool TokenCache::ValidLocked(Clock::time_point now) const {
  return !token_.empty() && now < expiry_;
}

CachedToken TokenCache::FromLocked() const { return {true, token_, quota_, ""}; }

CachedToken TokenCache::Get(const Timeouts& timeouts) {
  std::unique_lock lock(mu_);
  if (FreshLocked(now_())) return FromLocked();
  if (fetching_) {
    // Another caller is fetching: take what its fetch brings.
    const uint64_t before = fetches_;
    // Waits on the counter, not on fetching_: another caller may start a new fetch before this one
    // wakes, and fetching_ would then be true again.
    done_.wait(lock, [&] { return fetches_ != before; });
    if (ValidLocked(now_())) return FromLocked();
    return {false, "", "", lastError_};
  }
  fetching_ = true;
  lock.unlock();
  TokenGrant grant;
  try {
    grant = fetch_(timeouts);
  } catch (const std::exception& e) {
    // Turning the exception into a failed grant lets the code below reset fetching_ and wake the
    // waiters, who would otherwise stay blocked.
    grant.ok = false;
    grant.error = std::string("token fetch failed: ") + e.what();
  }
  lock.lock();
  fetching_ = false;
  ++fetches_;
  if (grant.ok) {
    WipeLocked();
    token_ = grant.accessToken;
    quota_ = grant.quotaProject;
    expiry_ = now_() + grant.expiresIn;
    lastError_.clear();
  } else {
    lastError_ = grant.error;
  }
  done_.notify_all();
  // A failed refresh keeps the old token while it is still valid.
  if (ValidLocked(now_())) return FromLocked();
  return {false, "", "", lastError_};
}

void TokenCache::Invalidate(const std::string& token) {
  std::lock_guard lock(mu_);
  if (!token_.empty() && token_ == token) WipeLocked();
}

void TokenCache::Clear() {
  std::lock_guard lock(mu_);
  WipeLocked();
}

uint64_t TokenCache::Fetches() const {
  std::lock_guard lock(mu_);
  return fetches_;
}

TokenCache& ProcessTokenCache() {
  static TokenCache* cache = new TokenCache(FetchDefaultToken);  // lives until the process ends
  return *cache;
}

}  // namespace vek::gcloud
