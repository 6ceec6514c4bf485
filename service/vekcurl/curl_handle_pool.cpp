/*
 * Lends out curl handles and keeps returned ones up to a limit; creation and cleanup happen
 * outside the lock.
 */
#include "vekcurl/curl_handle_pool.h"

#include <utility>

namespace vek {

CURL* CurlHandlePool::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      // The handle returned last is reused first.
      CURL* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void CurlHandlePool::Give(CURL* handle) {
  if (handle == nullptr) return;
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < maxIdle_) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

void CurlHandlePool::Drain() {
  std::vector<CURL*> old;
  {
    std::lock_guard lock(mu_);
    // Swapping empties the pool at once, so closing connections holds up no other thread.
    old.swap(idle_);
  }
  for (CURL* h : old) curl_easy_cleanup(h);
}

}  // namespace vek
