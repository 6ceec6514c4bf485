#include "veksessionmanager/session.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "recorddata/responsecs.h"
#include "vekhttpclient/vekhttpclient.h"
#include "veklog/panic.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"
#include "veksessionmanager/session_text.h"
#include "veksvc/veksvc.h"
#include "vekutil/stop_sleep.h"

namespace vek {

namespace {

// How a call that the gateway ended had been ended from our side: after the bot's END (bye) or
// TRANSFER (refer) command the gateway's end signal only confirms it.
metrics::CallEnd EndedBy(uint32_t lastCommand) {
  if (lastCommand == BYE_COMMAND) return metrics::CallEnd::Bye;
  if (lastCommand == REFER_COMMAND) return metrics::CallEnd::Transfer;
  return metrics::CallEnd::GatewayEnd;
}

// The same for the call record, when nothing told the session better (RecordEndCause).
records::EndCause RecordedEnd(uint32_t lastCommand) {
  if (lastCommand == BYE_COMMAND) return records::EndCause::BotBye;
  if (lastCommand == REFER_COMMAND) return records::EndCause::Transfer;
  return records::EndCause::CallerHangup;
}

}  // namespace

namespace {

long currentTaskID() {
  long id = syscall(SYS_gettid);
  return id > 0 ? id : -1;
}

void PrintLine(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

VekSession::VekSession(VekSessionID id, const vek::AgentConfig* agent,
                       std::shared_ptr<const SessionOptions> options)
    : ID(id), agentConfig_(agent), options_(std::move(options)) {}

void VekSession::SetVoiceNeter(std::shared_ptr<AsyncVoiceSource> neter) {
  std::lock_guard lock(m);
  VoiceNeter = std::move(neter);
}

std::shared_ptr<AsyncVoiceSource> VekSession::GetVoiceNeter() const {
  std::lock_guard lock(m);
  return VoiceNeter;
}

void VekSession::SetWSConn(std::shared_ptr<AgentAssistConn> conn) {
  std::lock_guard lock(m);
  WSConn = std::move(conn);
}

std::shared_ptr<AgentAssistConn> VekSession::GetWSConn() const {
  std::lock_guard lock(m);
  return WSConn;
}

void VekSession::BeginCall() {
  MarkEvent();
  isStart.store(1);
}

void VekSession::MarkEvent() {
  lastTimestamp.store(NowUnixNanos());
  lastEventSteady_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::string VekSession::CallID() const {
  std::lock_guard lock(m);
  return callId;
}

BotConfig VekSession::BotForNewCall() const {
  std::lock_guard lock(m);
  if (botForNewCalls_) return *botForNewCalls_;
  return agentConfig_ ? agentConfig_->Bot : BotConfig{};
}

void VekSession::SetBotForNewCalls(const BotConfig& bot) {
  std::lock_guard lock(m);
  botForNewCalls_ = bot;
}

std::string VekSession::BotToken() const {
  std::lock_guard lock(m);
  return botToken;
}

std::string VekSession::Dtmf() const {
  std::lock_guard lock(m);
  return dtmf;
}

std::optional<ProcessResp> VekSession::BotStatus() const {
  std::lock_guard lock(m);
  return botStatus;
}

void VekSession::Run(std::stop_token stop) {
  taskID.store(currentTaskID());
  Log().Printf(LOG_LEVEL_INFO, ID, "Session [{}] READY\n", ID);
  VekService* service = GetServiceStatus();
  while (!stop.stop_requested() && !service->GetExit() && !service->GetStop()) {
    // Blocks until a job is posted or the loop is asked to stop. During a call it wakes when the
    // idle limit is due (every job taken moves that on, and a call start is always posted); a
    // free session has nothing to check and sleeps until work arrives.
    auto [ev, err] = event.WaitEvent(ID, NextWait(), stop);
    if (ev) {
      MarkEvent();
      // One event's fault must not end the session's loop (and with it the process).
      Guarded(ID, [&] { Dispatch(*ev); });
      continue;
    }
    if (err != nullptr) {
      // The only failure is a session without a job queue (more sessions than queues): nothing
      // can ever reach it, so it says so once and waits for the stop instead of retrying.
      Log().Printf(LOG_LEVEL_ERROR, ID, "Session [{}] has no job queue - {}", ID, err.GetMessage());
      SleepUntilStopped(stop);
      break;
    }
    if (stop.stop_requested()) break;
    CheckIdle();
  }
}

std::chrono::milliseconds VekSession::NextWait() const {
  if (!IsInCall()) return kSessionIdleWait;
  const auto due =
      std::chrono::steady_clock::duration(lastEventSteady_.load()) +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(idleLimit_.load());
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      due - std::chrono::steady_clock::now().time_since_epoch());
  return std::clamp(left, std::chrono::milliseconds(0), kSessionIdleWait);
}

void VekSession::SetIdleLimit(std::chrono::nanoseconds limit) {
  idleLimit_.store(limit);
  if (EventSystem* queue = GetMyEventSystem(ID)) queue->Wake();  // a shorter limit is due sooner
}

void VekSession::CheckIdle() {
  if (isStart.load() != 1) return;
  int64_t last = lastTimestamp.load();
  auto idle = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch() -
      std::chrono::steady_clock::duration(lastEventSteady_.load()));
  if (idle < idleLimit_.load()) return;
  Log().Printf(LOG_LEVEL_INFO, ID, "Session expired. Duration: {}({}) - {}\n", DurationText(idle),
               TimeText(last), VEKERRSESSMaxSessionIdle->GetMessage());
  // A bot call's gateway is told, so that a call nobody serves any more does not stay up on its
  // side.
  EndAbandonedCall(metrics::CallEnd::Expiry);
}

bool VekSession::IsTranscription() const {
  return agentConfig_ != nullptr && agentConfig_->Action == "voicecapture";
}

void VekSession::EndAbandonedCall(metrics::CallEnd how) {
  const bool expiry = how == metrics::CallEnd::Expiry;
  // A bot call's record ends as its bye says; a transcription's by expiry, or as the gateway's.
  const bool transcription = IsTranscription();
  callLog_.Over(expiry ? "expiry" : "shutdown",
                transcription && expiry ? std::optional(records::EndCause::Expiry) : std::nullopt);
  if (!transcription) return SendVoiceGatewayByeSignal(how);
  Log().Print(LOG_LEVEL_INFO, ID, "Transcription ended without a bye: the gateway's call goes on");
  if (IsInCall()) metrics::Metrics().CallEnded(how).Inc();
  Stop();
  if (VekErr err = RemoveSession()) {
    Log().Printf(LOG_LEVEL_ERROR, ID, "RemoveSession Error {}", err.GetMessage());
  }
}

void VekSession::Dispatch(const Event& ev) {
  if (!ev.Data) {
    // A slot that was freed before its job was taken (posted twice, or removed by its poster).
    Log().Printf(LOG_LEVEL_WARN, ID, "Event[{}] without a value dropped", ev.ID);
    return;
  }
  const std::any& value = *ev.Data;
  if (const auto* signal = std::any_cast<CallSignal>(&value)) {
    OnCallSignal(ev, *signal);
  } else if (const auto* request = std::any_cast<std::shared_ptr<VekHttpClient>>(&value)) {
    Log().Printf(LOG_LEVEL_INFO, ID, "Get http.Request Event[{}] - {}", ev.ID, **request);
    DoScenario(**request);
  } else if (const auto* result = std::any_cast<STTResult>(&value)) {
    std::string cause = result->GetError().Cause();
    Log().Printf(LOG_LEVEL_INFO, ID, "Get STT Result Event[{}] - {}, {}", ev.ID,
                 LogText(result->GetResult()), cause);
    STTResultCB(*result);
  } else if (const auto* bargeIn = std::any_cast<BargeInRequest>(&value)) {
    OnBargeIn(*bargeIn);
  } else {
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "Event Type : {}", TypeName(value));
  }
}

void VekSession::OnCallSignal(const Event& ev, const CallSignal& signal) {
  cs = signal;
  Log().Printf(LOG_LEVEL_INFO, ID, "Get CallSignal Event[{}] - {}", ev.ID, CallSignalText(signal));
  if (signal.EventType == "S") {
    OnCallStart(signal);
  } else if (signal.EventType == "D") {
    heardAt_.store(metrics::SteadyNanos());
    AddDtmf();
    std::string collected = Dtmf();
    std::string result = GetDtmf(options_->dtmfEndSignal);
    Log().Printf(LOG_LEVEL_INFO, ID, "DTMF : {}({}|{})", LogText(signal.InOut), LogText(collected),
                 LogText(result));
    DTMFCB();
  } else {
    PrintLine("198LINE CALL END!!");
    // The gateway ended the call: reset the session so that the next caller on this agent starts
    // afresh (no bye: there is no call left to hang up).
    if (IsInCall()) metrics::Metrics().CallEnded(EndedBy(lastCommand_.load())).Inc();
    callLog_.OverByGateway(IsTranscription());
    Stop();
    if (VekErr err = RemoveSession()) {
      Log().Printf(LOG_LEVEL_ERROR, ID, "RemoveSession Error {}", err.GetMessage());
    }
  }
}

void VekSession::OnCallStart(const CallSignal& signal) {
  const std::string action = agentConfig_ ? agentConfig_->Action : "";
  std::string station(CutAtZero(signal.Station));
  std::string customer(CutAtZero(signal.CustID));
  if (action == "voicecapture") {
    Log().Printf(LOG_LEVEL_INFO, ID, "Call Started - Station: {}, Tel: {}", LogText(station),
                 LogText(customer));
    BeginCall();
    callLog_.Begin(ID, agentConfig_->Name, action, station, customer, "");
    CountCallStart();
    STTRx = NewSTT(options_->recognition);
    STTTx = NewSTT(options_->recognition);
    isSTTStart.store(true);
    StartVoiceTask();
    return;
  }
  if (action != "voicegateway") return;

  Log().Printf(LOG_LEVEL_INFO, ID, "Call Started - Station: {}, Tel: {}, {}", LogText(station),
               LogText(customer), CallSignalText(signal));
  // The intake marked the call active when it posted the start; a reset of the previous call
  // taken in between (its end signal) cleared the mark, so the start sets it again.
  BeginCall();
  CountCallStart();
  STTRx = NewSTT(options_->recognition);
  StartVoiceTask();

  const BotConfig bot = BotForNewCall();
  std::string botURL = fmt::format("http://{}:{}{}", bot.IP, bot.Port, bot.URL2);
  std::string agentID(CutAtZero(signal.AgentID));
  std::string id;
  bool madeId = false;
  {
    std::lock_guard lock(m);
    if (callId.empty()) {
      callId = fmt::format("{}@{}", NowUnixNanos(), agentID);
      madeId = true;
    }
    id = callId;
    url = botURL;
    custid = customer;
    sstation = station;
  }
  if (madeId) PrintLine("callid : " + id);
  callLog_.Begin(ID, agentConfig_->Name, action, station, customer, id);
  callLog_.Asked(records::TurnCause::Init, "", 0);
  metrics::Metrics().botTurns.For("INIT").Inc();
  PostBotRequest(NewPostProcess(botURL, "INIT", "", customer, kBotOprMngCode, id, station, "", ""));
}

void VekSession::CountCallStart() {
  if (callCounted_.exchange(true)) {
    // The gateway started a new call on this agent without ending the one in progress: that call
    // is over, replaced by this one.
    Log().Print(LOG_LEVEL_INFO, ID,
                "Call Superseded - a new call start replaces the call in progress");
    metrics::Metrics().CallEnded(metrics::CallEnd::Superseded).Inc();
  }
  metrics::Metrics().callsStarted.Inc();
}

void VekSession::PostBotRequest(std::unique_ptr<VekHttpClient> request) {
  if (!request) {
    // Nothing can be sent to the bot for this call (its address does not parse): end the call
    // rather than leave the caller in silence.
    Log().Print(LOG_LEVEL_ERROR, ID, "Bot request could not be prepared");
    metrics::Metrics().botFailures.For("prepare").Inc();
    SendVoiceGatewayByeSignal();
    return;
  }
  auto [slot, err] = event.AllocEvent(std::shared_ptr<VekHttpClient>(std::move(request)));
  if (err != nullptr) {
    Log().Print(LOG_LEVEL_ERROR, ID, "Response Error");
    SendVoiceGatewayByeSignal();
    return;
  }
  Log().Printf(LOG_LEVEL_INFO, -1, "Post BOT Request[{}] to Session[{:03d}]", slot->ID, ID);
  if (VekErr err = event.PostEvent(ID, slot)) {
    Log().Printf(LOG_LEVEL_ERROR, ID, "Post BOT Request failed - {}", err.Text());
    (void)event.RemoveEvent(slot);
    SendVoiceGatewayByeSignal();
  }
}

std::unique_ptr<VekHttpClient> VekSession::NewRequest(const std::string& method,
                                                      const std::string& talkText) {
  metrics::Metrics().botTurns.For(method).Inc();
  std::lock_guard lock(m);
  return NewPostProcess(url, method, talkText, custid, kBotOprMngCode, callId, sstation, botToken,
                        "");
}

void VekSession::Stop() {
  Log().Print(LOG_LEVEL_INFO, ID, "Session Stop");
  Log().Print(LOG_LEVEL_INFO, ID, "Timer Stop");
  std::vector<std::shared_ptr<OneShotTimer>> timers;
  {
    std::lock_guard lock(m);
    ++timerCall_;
    listenAt_.store(0);
    timers.swap(isSTTStartTimer);
  }
  for (auto& timer : timers) timer->Stop();
}

bool VekSession::HoldsConnections() const {
  std::lock_guard lock(m);
  return TcpConn != nullptr || botLinks_.Open();
}

VekErr VekSession::RemoveSession() {
  // Work left over from the ended call is dropped; call signals are the gateway's and may already
  // belong to the next call on this agent, so they stay queued in their order.
  std::unique_ptr<VekTCPNet> link;
  callLog_.End(RecordedEnd(lastCommand_.load()));
  if (EventSystem* queue = GetMyEventSystem(ID)) {
    queue->ClearJobKeeping(
        [](const std::any& value) { return std::any_cast<CallSignal>(&value) != nullptr; });
  }
  {
    std::lock_guard lock(m);
    callId.clear();
    dtmf.clear();
    dtmfEntrySent_ = false;
    dtmfSwallowEnd_ = false;
    dtmfEndHeld_.clear();
    url.clear();
    custid.clear();
    sstation.clear();
    botToken.clear();
    botStatus.reset();
    link = std::move(TcpConn);
    // Marked inactive in the same step as the call's fields are cleared: a reader that sees the
    // session out of its call never sees that call's id (the mark is read without the lock).
    isStart.store(0);
  }
  // The call's connections close with it: the gateway has taken the last command, and the bot
  // sees the next call on a connection of its own.
  link.reset();
  botLinks_.Close();
  listen_.Clear();
  speechEndedAt_.store(0);
  isSTTStart.store(false);
  callCounted_.store(false);
  lastCommand_.store(UINT32_MAX);
  heardAt_.store(0);
  txSeq.store(-1);
  rxSeq.store(-1);
  Log().Printf(LOG_LEVEL_INFO, ID, "Removed Session[{}] ==========================", taskID.load());
  return nullptr;
}

}  // namespace vek
