/*
 * Keeps one non-blocking socket and turns it into bounded blocking calls by polling whenever the
 * kernel cannot proceed at once. Connect and Send both wait through WaitWritable against a fixed
 * deadline. A failed Connect closes the socket, so fd_ is -1 and Send refuses at once, while a
 * failed Send leaves it open until Close.
 */
#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vektest {

namespace {

// Waits until `fd` is writable or has an error (the caller's next call reports it), at most until
// `deadline`. False on time-out.
bool WaitWritable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The time left is worked out anew each turn, so an interrupted poll does not extend the wait.
    // The cast drops fractions: 0.6 ms left counts as 0 and times out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool LoopbackClient::Connect(int port, std::chrono::milliseconds timeout, std::string* error) {
  Close();
  // The error number arrives by value, before Close can change errno.
  auto fail = [&](const char* what, int err) {
    if (error) *error = std::string(what) + ": " + std::strerror(err);
    Close();
    return false;
  };
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail("socket", errno);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return fail("connect", errno);
    if (!WaitWritable(fd_, std::chrono::steady_clock::now() + timeout)) {
      return fail("connect", ETIMEDOUT);
    }
    // Becoming writable only means the attempt has ended; SO_ERROR tells a refused connection from
    // an established one.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) return fail("connect", soerr);
  }
  return true;
}

bool LoopbackClient::Send(std::span<const uint8_t> bytes, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part: if 600 of 1000 bytes go, the next turn sends 400 from offset 600.
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitWritable(fd_, deadline)) {
      continue;
    }
    return false;
  }
  return true;
}

void LoopbackClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // The reset lets Close run again, as when the destructor follows an explicit call.
  fd_ = -1;
}

}  // namespace vektest
