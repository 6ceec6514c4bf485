/*
 * Opens a TCP connection with a bounded wait and writes whole buffers to it. Connect prepares a
 * new socket completely before putting it in fd_, and Send, Close and Open then work on fd_ under
 * the same mutex. A failed Send closes the socket and sets fd_ to -1, so later sends fail at once
 * until Connect succeeds again.
 */
#include "link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace callsim {

bool Link::Connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds sendTimeout, std::string* error) {
  // Callers pass -1 while there is no socket to close; otherwise the half-made socket is closed
  // here.
  auto fail = [&](const std::string& why, int fd) {
    if (error) *error = "connect " + host + ":" + std::to_string(port) + ": " + why;
    if (fd >= 0) ::close(fd);
    return false;
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    return fail("not an IPv4 address and port", -1);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno), -1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return fail(std::strerror(errno), fd);
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return fail(r == 0 ? "timed out" : std::strerror(errno), fd);
    // A refused connection also ends the poll, so only SO_ERROR tells success from failure.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) return fail(std::strerror(soerr), fd);
  }
  // Blocking from here, with a bound on every write.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
  timeval tv{static_cast<time_t>(sendTimeout.count() / 1000),
             static_cast<suseconds_t>((sendTimeout.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Reached only on success, so a failed attempt leaves an earlier connection in place.
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

bool Link::Send(std::span<const uint8_t> bytes, std::string* error) {
  // Held for the whole buffer, so two threads' records cannot interleave; Close waits for it too.
  std::lock_guard lock(mu_);
  if (fd_ < 0) {
    if (error) *error = "not connected";
    return false;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (error) {
      *error = (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ? "send timed out"
                                                                    : std::strerror(errno);
    }
    ::close(fd_);
    // Part of the buffer may already be out, and a further write would start in the middle of a
    // record, so the link is given up.
    fd_ = -1;
    return false;
  }
  return true;
}

void Link::Close() {
  std::lock_guard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Link::Open() const {
  std::lock_guard lock(mu_);
  return fd_ >= 0;
}

}  // namespace callsim
