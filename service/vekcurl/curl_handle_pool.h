// Easy handles of finished transfers, kept so that their connections (and TLS sessions) serve the
// next transfer to the same peer. A handle serves one transfer at a time: Take gives it to one
// caller, Give takes it back. Thread-safe.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace vek {

class CurlHandlePool {
 public:
  // At most `maxIdle` handles are kept; more given back are cleaned up.
  explicit CurlHandlePool(size_t maxIdle) : maxIdle_(maxIdle) {}
  ~CurlHandlePool() { Drain(); }
  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  // A kept handle (with its options as the last transfer left them: reset what you set), or a
  // new one; nullptr when libcurl cannot make one.
  CURL* Take();
  void Give(CURL* handle);
  // Cleans up every kept handle (their connections close).
  void Drain();

 private:
  const size_t maxIdle_;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace vek
