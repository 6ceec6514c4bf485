// A TCP listener on 127.0.0.1, on a port the system picked, that the test drives by hand: it
// accepts one connection at a time, sends scripted bytes and reads what the client sent. Every
// wait is bounded; a write to a closed client never raises SIGPIPE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vektest {

class LoopbackPeer {
 public:
  // `backlog` 0 and no Accept make a listener whose queue is full after one connection, so that
  // further connection attempts go unanswered. Throws when no listener can be made.
  explicit LoopbackPeer(int backlog = 16);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }

  // Accepts the next connection within `timeoutMs`; the previous one is closed first.
  bool Accept(int timeoutMs = 5000);
  // Sends all of `bytes` on the accepted connection (stops quietly when the client is gone).
  void Send(std::string_view bytes) const;
  // What one read returns once something arrives within `timeoutMs` ("" on time-out or close).
  std::string ReceiveSome(int timeoutMs = 5000) const;
  // Everything that arrives until `quietMs` pass without a byte (bounded in total by `maxMs`).
  std::string Received(int quietMs = 100, int maxMs = 5000) const;
  // True when the client closes its side (end of stream or reset) within `timeoutMs`.
  bool ClientClosed(int timeoutMs = 2000) const;
  // Closes the accepted connection (the listener stays).
  void CloseServerSide();

 private:
  int listen_ = -1;
  int server_ = -1;
  uint16_t port_ = 0;
};

}  // namespace vektest
