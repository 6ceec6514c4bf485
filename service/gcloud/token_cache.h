// One access token for the whole process, shared by every session under a lock.
//
// A token is reused until kTokenEarlyRefresh (5 minutes) before it expires. When it needs
// renewing, one caller fetches a new one while the others wait for that fetch instead of fetching
// one each. A failed refresh keeps the old token while it is still valid; callers that waited for
// a failed fetch get its failure rather than starting another. After the API refuses a token
// (HTTP 401), Invalidate makes the next Get fetch a fresh one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "gcloud/settings.h"
#include "gcloud/token.h"

namespace vek::gcloud {

struct CachedToken {
  bool ok = false;
  std::string accessToken;   // secret
  std::string quotaProject;  // may be empty
  std::string error;         // when !ok
};

class TokenCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Fetch = std::function<TokenGrant(const Timeouts&)>;
  using Now = std::function<Clock::time_point()>;

  explicit TokenCache(Fetch fetch, Now now = Clock::now);
  ~TokenCache();
  TokenCache(const TokenCache&) = delete;
  TokenCache& operator=(const TokenCache&) = delete;

  // A token good for a while, or the reason there is none. `timeouts` bound a fetch this caller
  // makes.
  CachedToken Get(const Timeouts& timeouts);
  // The API refused `token`: unless a newer token has replaced it already, the next Get fetches.
  void Invalidate(const std::string& token);
  // Forgets the token (a changed environment, tests).
  void Clear();

  // Fetches made so far (for the start-up summary and tests).
  uint64_t Fetches() const;

 private:
  bool FreshLocked(Clock::time_point now) const;
  bool ValidLocked(Clock::time_point now) const;
  CachedToken FromLocked() const;
  void WipeLocked();

  const Fetch fetch_;
  const Now now_;
  mutable std::mutex mu_;
  std::condition_variable done_;
  std::string token_;
  std::string quota_;
  Clock::time_point expiry_{};
  bool fetching_ = false;
  uint64_t fetches_ = 0;
  std::string lastError_;  // of the last fetch, when it failed
};

// The cache of the process, filled through the credential chain.
TokenCache& ProcessTokenCache();

}  // namespace vek::gcloud
