// One gateway listener on the intake's event loop: accepts connections without a thread, holds
// them to a cap, and sheds the backlog when the process is out of descriptors.
//
// Cap: every accepted connection holds a slot (ConnSlot) until whoever owns the connection lets
// the slot go, which it does when it closes the connection. A connection beyond the cap is
// accepted and closed at once, so the gateway sees a refusal instead of a hanging connect. The
// first refusal of a burst logs one WARN; the burst ends when a connection is accepted under the
// cap again, when the open count has dropped below it, or after `quiet` without a refusal; its end
// logs one INFO line with the number refused.
//
// Out of descriptors (EMFILE/ENFILE at accept): the pending connection can neither be taken nor
// left in the backlog (the listener would be reported readable again at once and spin). The
// acceptor keeps one spare descriptor: it closes the spare, accepts and closes the connection,
// and opens the spare again; when even that fails it waits a little before it accepts again.
// Each shortage logs one ERROR ("Accept failed - ...") until an accept succeeds again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vekloop/event_loop.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {

// Holds one place under a listener's cap while it lives.
using ConnSlot = std::shared_ptr<void>;

class GatewayAcceptor {
 public:
  struct Settings {
    std::string what;     // "Voice", "Call signal": the first word of its log lines
    std::string setting;  // where the cap is configured, for the WARN: "SERVER/VOICE maxconn"
    int cap = 1;
    metrics::Counter* refused = nullptr;  // counts each refusal, when given
    std::chrono::milliseconds quiet{10000};
    // At the cap, asked (on the loop) to close a connection that may give way to the new one;
    // true when it did: the new one is then taken, though the closed one holds its slot until its
    // owner lets it go. Empty, or false: the new one is refused.
    std::function<bool()> makeRoom;
  };
  // Runs on the loop for each connection taken under the cap: `fd` (non-blocking, close-on-exec)
  // and its slot now belong to the callee.
  using OnAccept = std::function<void(int fd, ConnSlot slot)>;

  // Accepts on `listenFd` (non-blocking; the acceptor owns it) on `lane` of `loop`, from Start on.
  GatewayAcceptor(EventLoop& loop, std::size_t lane, int listenFd, Settings settings,
                  OnAccept onAccept);
  ~GatewayAcceptor();
  GatewayAcceptor(const GatewayAcceptor&) = delete;
  GatewayAcceptor& operator=(const GatewayAcceptor&) = delete;

  void Start();
  // Stops accepting and closes the listener. Call it on the lane (or once the loop has stopped).
  void Close();
  // Connections holding a slot now.
  int Open() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vek
