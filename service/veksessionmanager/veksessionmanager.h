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
  // Starts one task per session running its loop. Returns nullptr.
  const VekError* Load();

  std::vector<EventSystem*>* evtSystem = nullptr;
  std::vector<VekSession*>* sessions = nullptr;
  EventH event;
};

// Reads the channel capacity from the service's configuration, sizes the job queues and makes the
// pool (once). A configuration with fewer AGENT entries than sessions ends the process (status 1)
// after a "PANIC!" log line.
std::unique_ptr<SessionManager> NewSessionManager();

// The pool, or nullptr before NewSessionManager.
std::vector<VekSession*>* GetSessions();
// Session `id`, or nullptr.
VekSession* GetSession(int id);

}  // namespace vek
