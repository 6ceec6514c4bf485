// Waiting in a test for an event that has no signal of its own (a state read back, a log line, a
// socket state): `done` is polled until it holds or `limit` passes.
#pragma once

#include <chrono>
#include <thread>

namespace vektest {

// True once `done()` holds; false when it still does not after `limit`.
template <typename Done>
bool Eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  for (auto end = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace vektest
