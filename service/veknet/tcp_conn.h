// One TCP socket (a connection or a listener) that a second task may close while the first is
// blocked on it. Close wakes the blocked call (shutdown) and the descriptor itself is released
// only when no call is using it any more, so its number can never be reused under a running call.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace vek {

// What failed in a socket call, told apart by kind rather than by text.
enum class NetFault { kNone, kTimeout, kEndOfStream, kClosed, kSystem };

struct NetError {
  NetFault fault = NetFault::kNone;
  const char* call = "";  // with kSystem: the system call that failed
  int errnum = 0;         // ... and its errno

  explicit operator bool() const { return fault != NetFault::kNone; }
  // The text the log has always shown: "i/o timeout", "EOF", "use of closed network connection"
  // or "<call>: <strerror>".
  std::string Text() const;
  // The errno as an error code (empty unless kSystem).
  std::error_code Code() const;
};

class TCPConn {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of `fd`, which must be a non-blocking TCP socket.
  explicit TCPConn(int fd) : fd_(fd) {}
  ~TCPConn();
  TCPConn(const TCPConn&) = delete;
  TCPConn& operator=(const TCPConn&) = delete;

  // Absolute deadlines; a call past its deadline fails with kTimeout. None by default.
  void SetReadDeadline(std::optional<Clock::time_point> t) { readDeadline_.store(Encode(t)); }
  void SetWriteDeadline(std::optional<Clock::time_point> t) { writeDeadline_.store(Encode(t)); }

  // What each I/O call reports: the byte count (or -1) and, on failure, what failed.
  struct IoResult {
    int64_t n = 0;
    NetError error;
    bool Ok() const { return !error; }
  };

  // Fills all of `buf`, waiting as needed. End of stream before that is kEndOfStream.
  IoResult ReadFull(std::span<uint8_t> buf);
  // Reads what is there (at least one byte), waiting as needed. End of stream is kEndOfStream.
  IoResult ReadSome(std::span<uint8_t> buf);
  // Writes all of `buf`, waiting as needed; a peer that hung up is an error, never a signal.
  IoResult WriteAll(std::span<const uint8_t> buf);
  // Waits for one incoming connection on a listening socket and returns its descriptor
  // (non-blocking) or -1 with what failed. Honours the read deadline.
  int Accept(NetError& error);

  // SO_LINGER on, `seconds`.
  NetError SetLinger(int seconds);
  std::optional<sockaddr_in> LocalAddr() const;
  std::optional<sockaddr_in> RemoteAddr() const;

  // Closes the socket; a blocked call on another task wakes up and fails. A second Close reports
  // kClosed.
  NetError Close();
  bool Closed() const;
  // Hands the descriptor over to the caller, who then owns it (an event loop reads it from now
  // on); the connection counts as closed. -1 when it is closed or a call is using it.
  int Release();

 private:
  // The descriptor for the length of one call, or -1 when closed.
  class Use;
  static int64_t Encode(std::optional<Clock::time_point> t);
  // Waits until `fd` is ready for `events` or the deadline passes. Empty on ready.
  NetError Wait(int fd, short events, int64_t deadline) const;

  mutable std::mutex mu_;  // guards fd_, users_, closed_
  mutable int fd_;
  mutable int users_ = 0;
  bool closed_ = false;
  std::atomic<int64_t> readDeadline_{0};  // Clock ticks since its epoch; 0 = none
  std::atomic<int64_t> writeDeadline_{0};
};

}  // namespace vek
