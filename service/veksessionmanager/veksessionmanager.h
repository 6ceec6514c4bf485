// The pool of call sessions: one per channel of the configured capacity, each bound to the AGENT
// entry of the same index and run by a task of its own. Sessions are made once and reset after
// each call; they are never created or destroyed afterwards.
#pragma once

#include <memory>
#include <vector>

#include "session.h"
#include "vekerror.h"
#include "vekevent.h"

namespace vek {

class SessionManager {
 public:
  explicit SessionManager(std::vector<VekSession*>* sessions) : sessions_(sessions) {}

  // Starts one task per session running its loop. Returns nullptr.
  VekErr Load();
  // The pool, in AGENT order.
  const std::vector<VekSession*>& Sessions() const { return *sessions_; }

 private:
  std::vector<VekSession*>* sessions_;  // the process-wide pool
};

// Reads the channel capacity from `config`, sizes the job queues and makes the pool (once per
// process; `config` must outlive it: the sessions keep their AGENT entries). A configuration with
// fewer AGENT entries than sessions ends the process (status 1) after a "PANIC!" log line.
std::unique_ptr<SessionManager> NewSessionManager(const VekConfig& config);

// The pool, or nullptr before NewSessionManager.
std::vector<VekSession*>* GetSessions();
// Session `id`, or nullptr.
VekSession* GetSession(int id);

}  // namespace vek
