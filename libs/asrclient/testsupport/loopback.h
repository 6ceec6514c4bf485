// A connected pair of TCP sockets on the loopback interface.
#pragma once

namespace asrtest {

struct SocketPair {
  int client = -1;
  int server = -1;
};

// Both ends connected, blocking; the caller closes them. Throws when the loopback is unusable.
SocketPair loopbackPair();

// A loopback port on which nothing listens (bound, then released).
int unusedPort();

}  // namespace asrtest
