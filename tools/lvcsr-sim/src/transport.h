// A connection's byte stream, plain TCP or TLS (through tlswrap's server side).
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "lvcsr_sock_head.h"

namespace lvcsrsim {

class Transport {
 public:
  // `tls` is the connection's head with an established session, or null for plain TCP.
  Transport(int fd, LVCSR_SOCK_HEAD* tls) : fd_(fd), tls_(tls) {}

  enum class Status { Ok, Closed, Stopped, TimedOut };

  // Reads exactly n bytes. Waits in short steps so that `stop` is seen promptly; gives up when
  // nothing arrives for waitMs.
  Status readExact(char* into, size_t n, const std::atomic<bool>& stop, int waitMs);
  bool writeAll(std::string_view bytes);
  // Ends the conversation: a TLS close alert first, then the TCP shutdown.
  void hangUp();

 private:
  bool pending() const;

  int fd_;
  LVCSR_SOCK_HEAD* tls_;
};

}  // namespace lvcsrsim
