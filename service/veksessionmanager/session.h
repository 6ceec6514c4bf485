// One call session: the state of the call it serves, its job queue and the operations of the bot
// dialogue. A session is made once at start-up, bound to one AGENT entry, and reset after each
// call; its loop (Run) is the only reader of its job queue, so its dialogue never runs
// concurrently with itself.
//
// Tasks that touch a session: its loop (everything below unless said otherwise), the call intake
// (SetVoiceNeter, SetWSConn, BeginCall before posting a call start), the call's voice receive task
// (detectors, isSTTStart, sequence numbers, and SendVoiceGatewayByeSignal when the event table is
// full) and the listen-delay timer (isSTTStart). The call's texts (callId, url, custid, sstation,
// botToken, dtmf, botStatus) are guarded by `m`; flags and counters are atomic; the voice task
// works on its own references to the detectors and the endpoint, taken when it starts.
//
// A call's connections end with the call: RemoveSession releases the last command's gateway
// connection (TcpConn) and the connection to the bot (botLinks_), so that an idle session holds
// no socket.
//
// Members that the call session record is known by (ID, cs, STTRx, isSTTStartTimer, TcpConn...)
// keep those names, so the code reads like the session record; the service's own additions end
// in an underscore.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "recorddata/readcallsignal.h"
#include "stt/stt.h"
#include "vekbotapi/process_api.h"
#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"
#include "vekevent/vekevent.h"
#include "vekhttpclient/vekhttpclient.h"
#include "vekmetrics/vekmetrics.h"
#include "veknet/veknet.h"
#include "veksessionmanager/agent_assist.h"
#include "veksessionmanager/call_log.h"
#include "veksessionmanager/listening.h"
#include "veksessionmanager/one_shot_timer.h"
#include "veksessionmanager/session_options.h"
#include "veksessionmanager/voice_source.h"

namespace vek {

using VekSessionID = int;

// An active call without any event for this long is stopped and reset.
inline constexpr std::chrono::nanoseconds MAX_SESSION_IDLE = std::chrono::hours(1);
// The most digits a session keeps for one entry.
inline constexpr size_t kMaxDtmfKeys = 64;
// A session loop with nothing posted to it wakes this rarely: a free session has nothing to check,
// and a call's idle limit is checked when it is due (a wait never passes it).
inline constexpr std::chrono::milliseconds kSessionIdleWait{60000};
// The operation code the service sends with every bot request.
inline constexpr const char* kBotOprMngCode = "VEK_RCP";

class VekSession {
 public:
  // `options` are shared by the whole pool; left out, the session has the defaults (no
  // recogniser, no synthesizer: enough for routing calls to it).
  VekSession(VekSessionID id, const AgentConfig* agent,
             std::shared_ptr<const SessionOptions> options = std::make_shared<SessionOptions>());
  VekSession(const VekSession&) = delete;
  VekSession& operator=(const VekSession&) = delete;

  VekSessionID GetSessionID() const { return ID; }

  // --- set by the call intake before it posts a call start ----------------------------------
  // The call's voice, read on the event loop.
  void SetVoiceNeter(std::shared_ptr<AsyncVoiceSource> source);
  std::shared_ptr<AsyncVoiceSource> GetVoiceNeter() const;
  void SetWSConn(std::shared_ptr<AgentAssistConn> conn);
  std::shared_ptr<AgentAssistConn> GetWSConn() const;
  // Marks the call active (isStart 1) and its last event as now.
  void BeginCall();
  bool IsInCall() const { return isStart.load() == 1; }

  // --- the session loop ----------------------------------------------------------------------
  // Runs until a stop is asked on `stop` (the pool does so when it stops) or the service's exit
  // or stop flag is raised.
  void Run(std::stop_token stop = {});
  // Stops the call's listen-delay timers.
  void Stop();
  // Resets the session for the next call (the call marked inactive together with its id and
  // fields cleared) and releases the call's gateway and bot connections (always returns nullptr).
  VekErr RemoveSession();

  // --- the bot dialogue (on the session loop's task) ------------------------------------------
  void DoScenario(const VekHttpClient& request);
  void botScenario();
  void STTResultCB(const STTResult& result);
  void DTMFCB();
  // Hangs up (BYE command without audio) and resets the session. Also called by the voice task;
  // `how` is what the metrics count the call's end as (an expired call is hung up too).
  void SendVoiceGatewayByeSignal(metrics::CallEnd how = metrics::CallEnd::Bye);
  // Ends a call that nobody serves any more (it expired, or the service stops). A bot dialogue
  // is hung up with a bye. A transcription ("voicecapture") is the caller's conversation with a
  // person, which only the gateway and the people on it end: the session is only reset.
  void EndAbandonedCall(metrics::CallEnd how);
  // The agent is a "voicecapture" one: its calls are transcribed, not talked to by a bot.
  bool IsTranscription() const;
  // The call record's end cause when the session's own reading would be wrong (the service
  // stops with the call in progress). Any task.
  void RecordEndCause(records::EndCause cause) { callLog_.EndingAs(cause); }

  // --- DTMF collection -----------------------------------------------------------------------
  void AddDtmf();
  void ResetDtmf();
  // The digits to send, or empty while the entry goes on.
  std::string GetDtmf(const std::string& dtmfEnd);

  // --- for tests and the diagnostics ---------------------------------------------------------
  // True while the session holds a gateway command connection or a bot connection.
  bool HoldsConnections() const;
  std::string CallID() const;
  std::string BotToken() const;
  std::string Dtmf() const;
  std::optional<ProcessResp> BotStatus() const;
  bool IsListening() const { return isSTTStart.load(); }
  int RunningVoiceTasks() const { return voiceTasks_.load(); }
  int64_t DroppedTxPackets() const { return droppedTx_.load(); }
  // Replaces the one-hour idle limit (tests make it short); the loop waits for the new one.
  void SetIdleLimit(std::chrono::nanoseconds limit);
  const AgentConfig* GetAgentConfig() const { return agentConfig_; }
  // The bot the next call asks: the AGENT's BOT element, or the one SIGHUP set. A call in
  // progress keeps the bot it began with.
  BotConfig BotForNewCall() const;
  void SetBotForNewCalls(const BotConfig& bot);

 private:
  friend class VoiceReceiver;
  friend class RxListening;

  // --- listening with a LISTEN element (listening_session.cpp) -------------------------------
  bool Listens() const;
  // A command's announcement went to the gateway at `sentAt` (steady ns): a TTS one is the
  // reference of the next turn's echo gate and barge-in window.
  void NotePrompt(uint32_t command, std::span<const uint8_t> audio, int64_t sentAt);
  // An "STT" answer was spoken: its turn (limits, announcement, barge-in) begins.
  void BeginListenTurn();
  void OnBargeIn(const BargeInRequest& request);
  // A bot request leaves: the caller's wait since the true end of its speech, if it spoke.
  void ObserveCallerWait();
  ListenBoard listen_;
  std::atomic<int64_t> speechEndedAt_{0};  // steady ns of the last utterance's last speech frame

  void Dispatch(const Event& event);
  void OnCallSignal(const Event& event, const CallSignal& signal);
  void OnCallStart(const CallSignal& signal);
  void StartVoiceTask();
  // Listens from now when the listen-delay timer's moment has come but the timer has not fired
  // yet (a loaded machine runs it late): the caller who speaks on time is heard. Called for each
  // packet of the call's voice; true when the session listens.
  bool ListenIfDue();
  void CheckIdle();
  // How long the loop may wait for a job: until the call's idle limit is due, at most
  // kSessionIdleWait.
  std::chrono::milliseconds NextWait() const;
  // Parks `request` and posts it to this session's own queue; hangs up when no slot is free.
  void PostBotRequest(std::unique_ptr<VekHttpClient> request);
  std::unique_ptr<VekHttpClient> NewRequest(const std::string& method, const std::string& talkText);

  // Speaking: synthesize the announcement and send it behind `command`. Returns the audio bytes
  // written, or nothing when synthesis or sending failed.
  std::optional<int64_t> Speak(uint32_t command);
  // The same for a given text and number. When an END's or TRANSFER's text cannot be synthesized
  // the command still goes, without audio, so that the caller is not left on the line.
  std::optional<int64_t> SpeakText(uint32_t command, const std::string& text,
                                   const std::string& telNo);
  // Sends `command` with `audio` behind it on a new gateway connection (kept in TcpConn until the
  // next command or the call's end).
  std::optional<int64_t> SendCommand(uint32_t command, const std::string& telNo,
                                     std::span<const uint8_t> audio);
  // A bot turn failed: the agent's BOTFAIL is applied when it has one; otherwise the dialogue
  // waits until the call ends or expires.
  void OnBotFailure();
  // An STT or DTMF turn with nothing to say counts as a failed turn when the agent has a
  // BOTFAIL (which is then applied): true in that case.
  bool FailsWithoutAnnouncement(const std::string& text);
  void TTSandSTT();
  void TTSandDTMF();
  void TTSandTransfer();
  void TTSandEnd();
  void StartSTT(int64_t length);
  std::string TelNo() const;

  const VekSessionID ID;
  std::atomic<long> taskID{-1};
  const vek::AgentConfig* agentConfig_;
  const std::shared_ptr<const SessionOptions> options_;
  // The one observer of the call's moments: its story in the log and its records (its own lock).
  CallLog callLog_{&options_->records};

  mutable std::mutex m;  // the call's texts, the endpoints and the reset
  std::string callId;
  std::string sstation;
  std::string botToken;
  std::string url;
  std::string custid;
  std::string dtmf;
  // This DTMF turn's entry has been sent; the next turn's ResetDtmf clears it.
  bool dtmfEntrySent_ = false;
  // The last entry sent was completed by count: the end signal that directly follows it belongs
  // to that entry and is swallowed, even once the next question is asked (dtmfEndHeld_: its keys
  // seen so far).
  bool dtmfSwallowEnd_ = false;
  std::string dtmfEndHeld_;
  std::optional<ProcessResp> botStatus;
  std::shared_ptr<AsyncVoiceSource> VoiceNeter;
  std::shared_ptr<AgentAssistConn> WSConn;
  // Listen-delay timers of the call: a later announcement does not stop an earlier timer, but
  // Stop stops them all, so no timer of an ended call makes the next call listen.
  std::vector<std::shared_ptr<OneShotTimer>> isSTTStartTimer;
  // Which call the listen-delay timers started now belong to; Stop moves it on, so a timer of an
  // earlier call that fires all the same (Stop came while it was firing) changes nothing.
  uint64_t timerCall_ = 0;
  // When the latest listen-delay timer is due (steady ns; 0: none pending). Whoever takes it
  // first, the timer or the voice task (ListenIfDue), starts the listening; Stop clears it.
  std::atomic<int64_t> listenAt_{0};

  // The last command's gateway connection (guarded by `m`: the reset may come from the voice
  // task; the session loop writes on it only before it is kept here).
  std::unique_ptr<VekTCPNet> TcpConn;
  // The call's connection to the bot (used by the session loop, closed by the reset).
  HttpLinks botLinks_;

  // Owned by the session loop.
  std::optional<CallSignal> cs;
  std::shared_ptr<STT> STTRx;
  std::shared_ptr<STT> STTTx;

  std::atomic<int32_t> isStart{0};
  std::atomic<bool> isSTTStart{false};
  std::atomic<int64_t> txSeq{0};
  std::atomic<int64_t> rxSeq{0};
  std::atomic<int> voiceTasks_{0};
  std::atomic<int64_t> droppedTx_{0};
  std::atomic<std::chrono::nanoseconds> idleLimit_{MAX_SESSION_IDLE};
  std::atomic<int64_t> lastTimestamp{0};  // ns since 1970 of the last event taken
  // For the metrics: the call's last gateway command, and when the caller last finished speaking
  // or keying (steady ns; 0 once the next command went out).
  std::atomic<uint32_t> lastCommand_{UINT32_MAX};
  std::atomic<int64_t> heardAt_{0};
  // The same moment on the steady clock: the idle limit is measured on it, so that a step of the
  // wall clock neither ends nor prolongs a call.
  std::atomic<int64_t> lastEventSteady_{0};
  void MarkEvent();
  // A call counted as started and not yet reset: a call start that finds one still open ends it
  // (counted as superseded), so that started, ended and busy calls agree.
  std::atomic<bool> callCounted_{false};
  void CountCallStart();

  // Set by SIGHUP when the AGENT's bot address changed (guarded by m).
  std::optional<BotConfig> botForNewCalls_;

  EventH event;
};

}  // namespace vek
