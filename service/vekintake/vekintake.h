// The call intake: receives the voice gateway's call-signal records and voice connections and
// hands them to the sessions.
//
// Call-signal link: the gateway connects to the call-signal port and sends 81-byte records back
// to back; each connection is served by a task (a thread) of its own, in record order. A record
// goes to the session whose AGENT name equals its AgentID cut at the first zero byte. Before
// posting a call start ("S") the intake gives the session a fresh voice endpoint for the call's
// station (and, for a "voicecapture" agent, its agent-assist client) and marks the call active;
// after posting any other signal but "D" (the end of the call) it closes the session's voice
// endpoint.
//
// Voice link: the gateway opens one connection per call and sends 340-byte packets. The intake
// reads the first packet, takes its station and attaches the connection to the newest voice
// endpoint of that station that has never had one, waiting a little for a call start that may
// still be on its way. The session's voice task then reads the call's packets from the endpoint
// on the call event loop (ReadAsync), with no thread of its own.
//
// Both listeners, and each voice connection until it is bound, run on one event-loop thread of
// the intake's own. Each listener holds its connections to its cap (SERVER/CALLSIGNAL and
// SERVER/VOICE maxconn); at the call-signal cap the oldest link that never sent a valid record is
// closed to make room, and otherwise a connection beyond the cap is refused.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "recorddata/readcallsignal.h"
#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"
#include "veksessionmanager/agent_assist.h"
#include "veksessionmanager/session.h"

namespace vek {

// The agent-assist client of a "voicecapture" call: made and connected at call start, ended at
// the end of the call. Either function may be empty (then no client is made, or nothing is done
// at the end).
struct AgentAssistSeam {
  // Makes the client for the call `start` on `session` and connects it (the client handles its
  // own connect failure: it then exists without a connection). nullptr: no client.
  std::function<std::shared_ptr<AgentAssistConn>(VekSession& session, const CallSignal& start)>
      open;
  // Ends the call on the client: CallEnd, RoomOut, Disconnect, then closes the websocket.
  std::function<void(VekSession& session, const std::shared_ptr<AgentAssistConn>& conn)> close;
};

struct IntakeOptions {
  // A voice connection whose station has no endpoint yet is looked up again every
  // `voiceBindPoll` for up to `voiceBindWait`, then dropped.
  std::chrono::milliseconds voiceBindWait{2000};
  std::chrono::milliseconds voiceBindPoll{10};
  // A voice endpoint gives up when no voice arrives for this long: its first packet (the
  // connection never came) or the next one (the gateway went silent without closing). A new
  // voice connection whose first packet does not come within it is closed.
  std::chrono::milliseconds voiceIdle{60000};
  // A call-signal link that has sent part of a record must send the rest within this, or it is
  // closed. Between records a link may be quiet for any time.
  std::chrono::milliseconds callSignalRecordWait{10000};
  // A burst of refused connections (a listener at its cap) ends after this long without a
  // refusal, or as soon as the listener is below its cap again.
  std::chrono::milliseconds refusalQuiet{10000};
  // Port 0 in the configuration means "no listener". With this set, port 0 binds a free port
  // instead (tests), reported by CallSignalPort() / VoicePort().
  bool zeroPortPicksFree = false;
  AgentAssistSeam agentAssist;
};

class CallIntake {
 public:
  virtual ~CallIntake() = default;
  // Stops accepting, closes every connection and endpoint the intake holds, and joins its tasks.
  // Idempotent; the destructor calls it.
  virtual void Stop() = 0;
  // The first step of a stop: call starts are refused from now on (each with a WARN line), while
  // the calls in progress still get their digits, their end and their voice. Irreversible.
  virtual void StopTakingCalls() = 0;
  // The ports actually bound (0 when that listener is not running).
  virtual int CallSignalPort() const = 0;
  virtual int VoicePort() const = 0;
  // The connections the running listeners may hold at once: their caps added up.
  virtual int ConnectionCaps() const = 0;
  // The first listen failure (VEKERRNETListenError or VEKERRNETResolveAddrError with its cause),
  // or nullptr when every configured listener runs. A failed listener is logged at ERROR; the
  // other one still runs.
  virtual VekErr Error() const = 0;
};

// Starts the listeners configured in `server` (CALLSIGNAL and VOICE) for `sessions`
// (session i serves its own AgentConfig; the list must outlive the intake). Logs the start-up
// warnings about AGENT names that can never be routed. Never returns nullptr.
std::unique_ptr<CallIntake> StartCallIntake(const ServerConfig& server,
                                            const std::vector<VekSession*>& sessions,
                                            IntakeOptions options = {});

}  // namespace vek
