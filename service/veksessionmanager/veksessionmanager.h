// The pool of call sessions: one per channel of the configured capacity, each bound to the AGENT
// entry of the same index and run by a task of its own. Sessions are made with the pool and reset
// after each call; the pool owns them and their tasks, and ends both when it is destroyed.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "vekerror/vekerror.h"
#include "vekevent/vekevent.h"
#include "veksessionmanager/session.h"

namespace vek {

class SessionManager {
 public:
  // Makes `channels` sessions, session i serving `agents[i]` (which must outlive the pool).
  SessionManager(const VekConfig& config, std::shared_ptr<const SessionOptions> options);
  // Stop(), then the sessions are destroyed. The call intake must be stopped and the calls'
  // voice tasks ended first: they work on the sessions.
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Empties the job queues and the slot table (work left by an earlier pool in this process),
  // then starts one task (a thread) per session running its loop.
  void Load();
  // Ends every session loop and joins its task; a loop in the middle of a dialogue step finishes
  // that step first. Idempotent.
  void Stop();
  // The pool, in AGENT order.
  const std::vector<VekSession*>& Sessions() const { return sessions_; }
  // Sessions with a call in progress.
  int BusySessions() const;
  // Voice receive tasks still running over all sessions.
  int RunningVoiceTasks() const;

 private:
  std::vector<std::unique_ptr<VekSession>> owned_;
  std::vector<VekSession*> sessions_;
  std::vector<std::jthread> loops_;
};

// Reads the channel capacity from `config`, sizes the job queues and makes the pool (`config`
// must outlive it: the sessions keep their AGENT entries). One pool at a time: GetSessions names
// the newest until it is destroyed. A configuration with fewer AGENT entries than sessions ends
// the process (status 1) after a "PANIC!" log line.
// The sessions report their calls to `recorder` (none: no call records are kept).
std::unique_ptr<SessionManager> NewSessionManager(const VekConfig& config,
                                                  std::shared_ptr<CallRecorder> recorder = nullptr);

// The live pool, or nullptr when there is none.
const std::vector<VekSession*>* GetSessions();
// Session `id` of the live pool, or nullptr.
VekSession* GetSession(int id);

}  // namespace vek
