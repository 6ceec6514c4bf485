// One TCP connection from the simulator to the service (call signals or voice). Writes are
// whole-buffer with MSG_NOSIGNAL and a send time-out, so a service that hangs up or stops
// reading never blocks or kills the simulator.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace callsim {

class Link {
 public:
  Link() = default;
  ~Link() { Close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Connects within `timeout`; writes then wait at most `sendTimeout` for room. The reason of a
  // failure goes to `error`.
  bool Connect(const std::string& host, int port, std::chrono::milliseconds timeout,
               std::chrono::milliseconds sendTimeout, std::string* error);
  // Sends every byte (one writer at a time). False once the link failed or was closed.
  bool Send(std::span<const uint8_t> bytes, std::string* error = nullptr);
  void Close();
  bool Open() const;

 private:
  mutable std::mutex mu_;
  int fd_ = -1;
};

}  // namespace callsim
