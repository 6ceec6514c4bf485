// The call intake's inner parts, shared by its source files: routing and call handling
// (vekintake.cpp), the two listeners with the call-signal links (intake_links.cpp), and the
// voice lobby (voice_lobby.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vekintake/gateway_acceptor.h"
#include "vekintake/task_set.h"
#include "vekintake/vekintake.h"
#include "vekintake/voice_endpoint.h"
#include "vekintake/voice_lobby.h"
#include "vekloop/event_loop.h"
#include "veknet/veknet.h"

namespace vek {

// The open voice endpoints by station, oldest first.
class StationRegistry {
 public:
  void Add(const std::shared_ptr<VoiceEndpoint>& ep);
  void Remove(const std::shared_ptr<VoiceEndpoint>& ep);
  // The newest endpoint of `station` that is open and has never had a connection, or nullptr.
  std::shared_ptr<VoiceEndpoint> NewestWaiting(uint32_t station) const;
  // Sessions of the other open endpoints of `station` (for the warning about a shared station).
  std::vector<int> OpenSessions(uint32_t station) const;

 private:
  mutable std::mutex mu_;
  std::map<uint32_t, std::vector<std::shared_ptr<VoiceEndpoint>>> byStation_;
};

class Intake final : public CallIntake {
 public:
  Intake(const ServerConfig& server, const std::vector<VekSession*>& sessions,
         IntakeOptions options);
  ~Intake() override;

  void Start();
  void Stop() override;
  void StopTakingCalls() override { refusingCalls_.store(true); }
  int CallSignalPort() const override { return csPort_; }
  int VoicePort() const override { return voicePort_; }
  int ConnectionCaps() const override { return connectionCaps_; }
  VekErr Error() const override { return error_; }

  // One call-signal record, as its connection task read it (vekintake.cpp).
  void OnRecord(const CallSignal& signal);

 private:
  // --- routing and call handling (vekintake.cpp) ---------------------------------------------
  void BuildRoutes();
  void OnCallStart(std::size_t index, const CallSignal& signal);
  void OnCallEnd(std::size_t index);
  void CloseVoice(std::size_t index);  // under the session's lock
  void CloseAgentAssist(VekSession& session);

  // --- listeners and connection tasks (intake_links.cpp) -------------------------------------
  std::shared_ptr<VekTCPNet> Listen(const ListenConfig& where, const char* what, int& port);
  // Puts a listening link on the loop with its cap (the refusals' quiet interval comes from the
  // intake's options).
  std::unique_ptr<GatewayAcceptor> Accept(const std::shared_ptr<VekTCPNet>& listener,
                                          GatewayAcceptor::Settings settings,
                                          GatewayAcceptor::OnAccept onAccept);
  // A call-signal link that has not sent a valid record yet: at the cap, the oldest of them is
  // closed to make room for a new connection (a gateway's link, which has, never is).
  struct UnprovenLink {
    uint64_t seq = 0;  // accept order
    std::shared_ptr<VekTCPNet> link;
    std::chrono::steady_clock::time_point since;
    std::atomic<bool> cut{false};  // closed to make room
  };
  void OnCallSignalLink(int fd, ConnSlot slot);  // on the loop
  void ServeCallSignal(const std::shared_ptr<VekTCPNet>& link, ConnSlot slot,
                       std::shared_ptr<UnprovenLink> mark);
  // On the loop, at the call-signal cap: closes the oldest link that never sent a valid record.
  // False when every link has.
  bool MakeCallSignalRoom();
  void Proven(const UnprovenLink& mark);  // its first valid record came: never cut for idling
  // Stops both listeners and closes the voice connections still in the lobby.
  void CloseListeners();
  // Live call-signal links, so that Stop can close them.
  bool Track(const std::shared_ptr<VekTCPNet>& link);
  void Untrack(const std::shared_ptr<VekTCPNet>& link);

  const ServerConfig server_;  // the SERVER element: listeners and their caps
  const std::vector<VekSession*>& sessions_;
  const IntakeOptions options_;

  std::map<std::string, std::size_t> routes_;  // agent name -> session index; fixed after start

  // One lock per session: a call start, an end and the endpoint swap happen as one step.
  std::vector<std::unique_ptr<std::mutex>> sessionMu_;
  std::vector<std::shared_ptr<VoiceEndpoint>> current_;  // the session's endpoint, by index
  // Digits for the session were dropped (no call) since its last call start, by index. One byte
  // each, not vector<bool>: its bits share words, which sessions' different locks do not guard.
  std::vector<uint8_t> digitsDropped_;
  // Digits for the session were dropped (its share of event slots taken) since its last call
  // start, by index; one byte each for the same reason.
  std::vector<uint8_t> digitsRefused_;
  StationRegistry stations_;

  int csPort_ = 0;
  int voicePort_ = 0;
  VekNetAddr csAddr_;  // the addresses listened on (an accepted link's laddr)
  VekNetAddr voiceAddr_;
  VekErr error_ = nullptr;

  // The listeners and the voice lobby run on a loop of their own: one thread for every voice
  // connection until it is bound, and for every accept. Declared before what runs on it, so that
  // it is destroyed after them.
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<GatewayAcceptor> csAcceptor_;
  std::unique_ptr<GatewayAcceptor> voiceAcceptor_;
  std::unique_ptr<VoiceLobby> lobby_;

  std::atomic<bool> refusingCalls_{false};
  std::mutex stopMu_;  // guards live_ and stopping_
  bool stopping_ = false;
  std::set<std::shared_ptr<VekTCPNet>> live_;
  std::map<uint64_t, std::shared_ptr<UnprovenLink>> unproven_;  // oldest first; under stopMu_
  uint64_t nextLinkSeq_ = 0;                                    // on the loop
  int csCap_ = 0;
  int connectionCaps_ = 0;
  TaskSet tasks_;
};

}  // namespace vek
