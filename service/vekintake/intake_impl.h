// The call intake's inner parts, shared by its two source files: routing and call handling
// (vekintake.cpp) and the two listeners with their connection tasks (intake_links.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "task_set.h"
#include "vekintake.h"
#include "veknet.h"
#include "voice_endpoint.h"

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
  Intake(const VekConfig& config, const std::vector<VekSession*>& sessions, IntakeOptions options);
  ~Intake() override;

  void Start();
  void Stop() override;
  void StopTakingCalls() override { refusingCalls_.store(true); }
  int CallSignalPort() const override { return csPort_; }
  int VoicePort() const override { return voicePort_; }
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
  void AcceptLoop(std::shared_ptr<VekTCPNet> listener, bool voice);
  void ServeCallSignal(const std::shared_ptr<VekTCPNet>& link);
  void ServeVoice(const std::shared_ptr<VekTCPNet>& link);
  // Live connections, so that Stop can close them.
  bool Track(const std::shared_ptr<VekTCPNet>& link);
  void Untrack(const std::shared_ptr<VekTCPNet>& link);
  // Waits up to `d` or until Stop. False once stopping.
  bool Pause(std::chrono::milliseconds d);

  const VekConfig& config_;
  const std::vector<VekSession*>& sessions_;
  const IntakeOptions options_;

  std::map<std::string, std::size_t> routes_;  // agent name -> session index; fixed after start

  // One lock per session: a call start, an end and the endpoint swap happen as one step.
  std::vector<std::unique_ptr<std::mutex>> sessionMu_;
  std::vector<std::shared_ptr<VoiceEndpoint>> current_;  // the session's endpoint, by index
  // Digits for the session were dropped (no call) since its last call start, by index.
  std::vector<bool> digitsDropped_;
  StationRegistry stations_;

  std::shared_ptr<VekTCPNet> csListener_;
  std::shared_ptr<VekTCPNet> voiceListener_;
  int csPort_ = 0;
  int voicePort_ = 0;
  VekErr error_ = nullptr;

  std::atomic<bool> refusingCalls_{false};
  std::mutex stopMu_;  // guards live_ and stopping_
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::set<std::shared_ptr<VekTCPNet>> live_;
  TaskSet tasks_;
};

// `text` as LogText writes it (control bytes and invalid UTF-8 as \xNN), so that outside input
// cannot break a log line.
std::string Printable(std::string_view text);

}  // namespace vek
