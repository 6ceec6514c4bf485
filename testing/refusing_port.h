// Loopback ports held by a bound socket that does not listen, kept while the value lives: the
// system never hands a held port to another port-0 bind meanwhile, so tests running side by side
// (ctest -j) cannot take it. Never bind, close and reuse a port number instead: another test may
// take it in between.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vektest {

class HeldPort {
 public:
  ~HeldPort() { close(fd); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port = 0;  // 0 when no port could be held

 protected:
  // `shareable`: with SO_REUSEADDR, so that a server that sets it too may bind the port and listen.
  explicit HeldPort(bool shareable) {
    int one = 1;
    if (shareable) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
};

// A port on which connections are refused, and which nothing else can bind.
struct RefusingPort : HeldPort {
  RefusingPort() : HeldPort(false) {}
};

// A port kept for a server the test starts later, when that server must be told its port before
// it exists and cannot take port 0 (a child process, a configuration written first). The server
// binds it with SO_REUSEADDR (ours do) and listens; until then connections are refused.
struct ReservedPort : HeldPort {
  ReservedPort() : HeldPort(true) {}
};

}  // namespace vektest
