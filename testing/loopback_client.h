// A blocking TCP client of 127.0.0.1 for tests that play a peer by hand (the gateway's call-signal
// or voice link): every wait is bounded, and a write to a peer that hung up never raises SIGPIPE.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace vektest {

class LoopbackClient {
 public:
  LoopbackClient() = default;
  ~LoopbackClient() { Close(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // Connects to 127.0.0.1:`port` within `timeout` (an earlier connection is closed first). False
  // with the reason in `error` when it cannot.
  bool Connect(int port, std::chrono::milliseconds timeout, std::string* error = nullptr);
  // Writes all of `bytes` within `timeout`. False when the peer is gone or does not read.
  bool Send(std::span<const uint8_t> bytes,
            std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace vektest
