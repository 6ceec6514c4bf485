// How a stop reaches the running service: the signal thread (or a test running the service
// in-process) asks for it from any thread, and Execute waits for it. The HTTP task also ends the
// wait when its listener fails, with the error.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace vek {

class ServiceStop {
 public:
  // An operator's stop (SIGTERM, SIGINT): calls in progress are drained. Idempotent.
  void Request();
  // The service cannot go on (the HTTP listener failed): the first error is kept.
  void Fail(std::string error);

  bool Requested() const;
  std::optional<std::string> Failure() const;
  // Waits until Request or Fail.
  void Wait() const;

 private:
  bool EndedLocked() const { return requested_ || failure_.has_value(); }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool requested_ = false;
  std::optional<std::string> failure_;
};

}  // namespace vek
