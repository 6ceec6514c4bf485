// Where a new voice connection waits, on the intake's event loop, until it is bound to its call:
// the lobby reads its first packet (at most `firstPacketWait`, so that a silent connection cannot
// hold its place under the cap for ever), takes the packet's station and attaches the connection
// to the newest voice endpoint of that station that has never had one. If there is none yet (the
// call start may still be on its way) it looks again every `bindPoll` for up to `bindWait`, then
// drops the connection with WARN "Voice for unknown station [...] dropped". No thread waits: the
// read and the looks are handlers and a timer on the loop.
#pragma once

#include <chrono>
#include <memory>

#include "vekintake/gateway_acceptor.h"
#include "vekloop/event_loop.h"
#include "veknet/veknetaddr.h"

namespace vek {

class StationRegistry;

class VoiceLobby {
 public:
  struct Settings {
    std::chrono::milliseconds firstPacketWait{60000};
    std::chrono::milliseconds bindWait{2000};
    std::chrono::milliseconds bindPoll{10};
    VekNetAddr listenAddr;  // the links' laddr, as an accepted link has it
  };

  // `stations` must outlive the lobby's loop.
  VoiceLobby(EventLoop& loop, std::size_t lane, const StationRegistry& stations, Settings settings);
  ~VoiceLobby();
  VoiceLobby(const VoiceLobby&) = delete;
  VoiceLobby& operator=(const VoiceLobby&) = delete;

  // Takes a voice connection just accepted (`fd`) with its place under the cap. On the lane.
  void Take(int fd, ConnSlot slot);
  // Closes every connection still waiting, without a line. On the lane.
  void CloseAll();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vek
