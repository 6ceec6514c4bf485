/*
 * Builds real TCP connections inside one process, so that socket code can be tested without an
 * outside server. Both public functions start from the same one-shot listener and close it before
 * they return.
 */
#include "loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace asrtest {

namespace {

// The port stays 0, so the kernel picks a free one; getsockname then writes the chosen port back
// into *addr for the caller.
int listener(sockaddr_in* addr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *addr = sockaddr_in{};
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
    throw std::runtime_error("loopback listener failed");
  }
  return fd;
}

}  // namespace

SocketPair loopbackPair() {
  sockaddr_in addr;
  const int lfd = listener(&addr);
  SocketPair p;
  p.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p.client < 0 || connect(p.client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(lfd);
    throw std::runtime_error("loopback connect failed");
  }
  // One thread can do both ends: the kernel completes the handshake from the listen queue, so
  // connect returns before this accept.
  p.server = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  close(lfd);
  if (p.server < 0) {
    throw std::runtime_error("loopback accept failed");
  }
  return p;
}

int unusedPort() {
  sockaddr_in addr;
  const int lfd = listener(&addr);
  close(lfd);
  return ntohs(addr.sin_port);
}

}  // namespace asrtest
