/*
 * Runs blocking-style reads, writes and accepts with deadlines over a non-blocking socket, and
 * lets another task close that socket while a call is in progress. Each operation tries the system
 * call first and goes to poll only when the socket is not ready, then tries again. A Use object
 * pins the descriptor for the length of a call. Close marks the connection closed under the mutex
 * and either releases the descriptor itself or wakes the running calls and leaves the release to
 * the last of them. Deadlines are atomics, read afresh on each pass of a loop.
 */
#include "veknet/tcp_conn.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vek {

namespace {

constexpr NetError kClosed{NetFault::kClosed};
constexpr NetError kTimeout{NetFault::kTimeout};
constexpr NetError kEndOfStream{NetFault::kEndOfStream};
constexpr NetError kNoError{};

NetError Errno(const char* call, int err) { return {NetFault::kSystem, call, err}; }

}  // namespace

// Only a system fault leaves the switch, since only it carries a call name and an errno, giving
// for instance "read: Connection reset by peer".
std::string NetError::Text() const {
  switch (fault) {
    case NetFault::kNone:
      return "";
    case NetFault::kTimeout:
      return "i/o timeout";
    case NetFault::kEndOfStream:
      return "EOF";
    case NetFault::kClosed:
      return "use of closed network connection";
    case NetFault::kSystem:
      break;
  }
  return std::string(call) + ": " + std::strerror(errnum);
}

// Timeout, end of stream and closed also give an empty code, so an empty code does not mean
// success; the fault tells them apart.
std::error_code NetError::Code() const {
  return fault == NetFault::kSystem ? std::error_code(errnum, std::generic_category())
                                    : std::error_code();
}

// Counts a call in and out, so the descriptor number cannot be closed and reused by the kernel for
// another file while the call still holds it. When the connection is already closed, fd() is -1
// and nothing was counted, which is why the destructor then returns at once.
class TCPConn::Use {
 public:
  explicit Use(const TCPConn& c) : c_(c) {
    std::lock_guard lock(c_.mu_);
    if (!c_.closed_ && c_.fd_ >= 0) {
      fd_ = c_.fd_;
      ++c_.users_;
    }
  }
  ~Use() {
    if (fd_ < 0) return;
    std::lock_guard lock(c_.mu_);
    if (--c_.users_ == 0 && c_.closed_ && c_.fd_ >= 0) {
      ::close(c_.fd_);  // the Close that came while this call ran left the release to us
      c_.fd_ = -1;
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  int fd() const { return fd_; }

 private:
  const TCPConn& c_;
  int fd_ = -1;
};

// Takes no lock, so no other task may still be inside a call when the object is destroyed.
TCPConn::~TCPConn() {
  if (fd_ >= 0) ::close(fd_);
}

// Zero is reserved for "no deadline", so a time point that falls exactly on tick 0 is moved to
// tick 1.
int64_t TCPConn::Encode(std::optional<Clock::time_point> t) {
  if (!t) return 0;
  int64_t ticks = t->time_since_epoch().count();
  return ticks == 0 ? 1 : ticks;
}

// Returns no error once the socket is ready. When poll times out or is interrupted, the loop
// computes the remaining time again, so interruptions do not lengthen the wait.
NetError TCPConn::Wait(int fd, short events, int64_t deadline) const {
  for (;;) {
    int timeoutMs = -1;  // no deadline: a Close on another task still wakes us (shutdown)
    if (deadline != 0) {
      auto left = Clock::duration(deadline) - Clock::now().time_since_epoch();
      if (left <= Clock::duration::zero()) return kTimeout;
      // Rounding up keeps a remainder such as 0.4 ms from becoming a zero timeout, which would
      // spin until the deadline. The cap keeps the value within an int; a longer wait just goes
      // round again.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      timeoutMs = ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, timeoutMs);
    // Hang-up and error events count as ready too; the caller's next system call then reports what
    // happened.
    if (r > 0) return kNoError;
    if (r < 0 && errno != EINTR) return Errno("poll", errno);
  }
}

namespace {

bool Expired(int64_t deadline) {
  return deadline != 0 &&
         TCPConn::Clock::now().time_since_epoch() >= TCPConn::Clock::duration(deadline);
}

}  // namespace

// Returns as soon as some bytes arrive, possibly fewer than asked for. An expired deadline fails
// the call even if data is already waiting.
TCPConn::IoResult TCPConn::ReadSome(std::span<uint8_t> buf) {
  Use use(*this);
  if (use.fd() < 0) return {-1, kClosed};
  // A zero-length recv would return 0, which below means end of stream.
  if (buf.empty()) return {0, kNoError};
  for (;;) {
    int64_t deadline = readDeadline_.load();
    if (Expired(deadline)) return {-1, kTimeout};
    ssize_t r = ::recv(use.fd(), buf.data(), buf.size(), 0);
    if (r > 0) return {r, kNoError};
    // The shutdown in Close also makes recv return 0, so the flag separates our own close from the
    // peer's.
    if (r == 0) return {-1, Closed() ? kClosed : kEndOfStream};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {-1, Errno("read", errno)};
    if (NetError err = Wait(use.fd(), POLLIN, deadline)) return {-1, err};
  }
}

// If the stream fails partway, the error replaces the count: with 50 of 86 bytes read before the
// peer hangs up, the result is -1 and end of stream. Each ReadSome pins the descriptor anew.
TCPConn::IoResult TCPConn::ReadFull(std::span<uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    IoResult r = ReadSome(buf.subspan(got));
    if (!r.Ok()) return r;
    got += static_cast<std::size_t>(r.n);
  }
  return {static_cast<int64_t>(got), kNoError};
}

// The deadline covers the whole buffer, not each piece, so a peer that drains slowly still runs
// into it. After a failure the count is -1, although part of the buffer may have gone out.
TCPConn::IoResult TCPConn::WriteAll(std::span<const uint8_t> buf) {
  Use use(*this);
  if (use.fd() < 0) return {-1, kClosed};
  std::size_t sent = 0;
  while (sent < buf.size()) {
    int64_t deadline = writeDeadline_.load();
    if (Expired(deadline)) return {-1, kTimeout};
    // MSG_NOSIGNAL: a gateway that hung up gives EPIPE here, never a SIGPIPE to the process.
    ssize_t r = ::send(use.fd(), buf.data() + sent, buf.size() - sent, MSG_NOSIGNAL);
    if (r >= 0) {
      sent += static_cast<std::size_t>(r);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return {-1, Closed() ? kClosed : Errno("write", errno)};
    }
    if (NetError err = Wait(use.fd(), POLLOUT, deadline)) return {-1, err};
  }
  return {static_cast<int64_t>(sent), kNoError};
}

// Shares the read deadline. The returned descriptor belongs to the caller and is already
// non-blocking, as the loops here require.
int TCPConn::Accept(NetError& error) {
  Use use(*this);
  if (use.fd() < 0) {
    error = kClosed;
    return -1;
  }
  for (;;) {
    int64_t deadline = readDeadline_.load();
    if (Expired(deadline)) {
      error = kTimeout;
      return -1;
    }
    int fd = ::accept4(use.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // Saved at once, because the calls that follow may overwrite errno.
    int err = errno;
    // ECONNABORTED means one client gave up before it was accepted; the listener itself is still
    // good.
    if (err == EINTR || err == ECONNABORTED) continue;
    if (Closed()) {
      error = kClosed;
      return -1;
    }
    if (err != EAGAIN && err != EWOULDBLOCK) {
      error = Errno("accept", err);
      return -1;
    }
    if (NetError w = Wait(use.fd(), POLLIN, deadline)) {
      error = w;
      return -1;
    }
  }
}

// Afterwards close may wait up to this many seconds for unsent data; zero would discard the data
// and reset the connection.
NetError TCPConn::SetLinger(int seconds) {
  Use use(*this);
  if (use.fd() < 0) return kClosed;
  linger l{1, seconds};
  if (::setsockopt(use.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    return Errno("setsockopt", errno);
  }
  return kNoError;
}

std::optional<sockaddr_in> TCPConn::LocalAddr() const {
  Use use(*this);
  if (use.fd() < 0) return std::nullopt;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(use.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::nullopt;
  return sa;
}

std::optional<sockaddr_in> TCPConn::RemoteAddr() const {
  Use use(*this);
  if (use.fd() < 0) return std::nullopt;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(use.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::nullopt;
  return sa;
}

// Only the first call does the work; later ones get the closed error.
NetError TCPConn::Close() {
  int fd = -1;
  {
    std::lock_guard lock(mu_);
    if (closed_ || fd_ < 0) return kClosed;
    closed_ = true;
    if (users_ > 0) {
      // A call is blocked on the socket: wake it; the last call out releases the descriptor.
      ::shutdown(fd_, SHUT_RDWR);
      return kNoError;
    }
    fd = fd_;
    fd_ = -1;
  }
  // Outside the lock: with a linger time set, close waits for unsent data.
  if (::close(fd) != 0 && errno != EINTR) return Errno("close", errno);
  return kNoError;
}

// Hands the open descriptor to the caller, who must close it, and leaves this object closed. It
// refuses with -1 while a call is running, since that call would go on using a descriptor that now
// has another owner.
int TCPConn::Release() {
  std::lock_guard lock(mu_);
  if (closed_ || fd_ < 0 || users_ > 0) return -1;
  closed_ = true;
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool TCPConn::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace vek
