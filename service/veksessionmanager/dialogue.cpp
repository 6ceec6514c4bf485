// The bot dialogue of a "voicegateway" call: each turn is one request to the bot platform and one
// answer, whose action says what the gateway does after playing the announcement.
#include <cstdio>

#include "recorddata/responsecs.h"
#include "tts/tts.h"
#include "vekhttpclient/vekhttpclient.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"
#include "veksessionmanager/session.h"
#include "veksessionmanager/session_text.h"

namespace vek {

namespace {

// 8 kHz 16-bit audio: 16 bytes per millisecond.
constexpr int64_t kBytesPerMs = 16;
constexpr int32_t kTtsRate = 8000;

VekNetAddr GatewayAddr(const VGWCommandConfig& vgw) {
  return NewNetAddrWithIPPort(vgw.IP, vgw.Port);
}

// Accepts a null link, so a failed send can be logged even when there is no connection to
// describe.
std::string LinkText(const VekTCPNet* link) {
  if (link == nullptr) return "<nil>";
  auto local = link->LocalAddr();
  auto remote = link->RemoteAddr();
  return fmt::format("{{laddr:{} raddr:{}}}", local ? local->String() : "<nil>",
                     remote ? remote->String() : "<nil>");
}

}  // namespace

void VekSession::DoScenario(const VekHttpClient& request) {
  ObserveCallerWait();
  // The turn's record goes out when the step is over, whichever way it ends.
  struct TurnEnd {
    CallLog& log;
    ~TurnEnd() { log.TurnDone(); }
  } turnEnd{callLog_};
  const auto asked = CallLog::Clock::now();
  auto [body, err] = request.ClientDo(&botLinks_);
  const auto botTime = CallLog::Clock::now() - asked;
  if (err != nullptr) {
    callLog_.Unanswered(botTime, err.Cause(), request.Api == BotApi::kProcess);
    Log().Printf(LOG_LEVEL_ERROR, ID, "ClientDo error - {}", err.Cause());
    {
      std::lock_guard lock(m);
      botStatus.reset();
    }
    OnBotFailure();
    return;
  }
  // The answer is read as what the request asked for.
  if (request.Api == BotApi::kServiceInfo) {
    Log().Print(LOG_LEVEL_DEBUG2, ID, "URL: service info");
    ServiceInfoResp info;
    if (VekErr decodeErr = UnmarshalServiceInfoResp(*body, info)) {
      Log().Printf(LOG_LEVEL_ERROR, ID, "URL: service info - unmarshal error({})",
                   decodeErr.Cause());
      return;
    }
  } else if (request.Api == BotApi::kProcess) {
    Log().Print(LOG_LEVEL_DEBUG2, ID, "URL: process");
    ProcessResp answer;
    if (VekErr decodeErr = UnmarshalProcessResp(*body, answer)) {
      Log().Printf(LOG_LEVEL_ERROR, ID, "URL: process - unmarshal error({})", decodeErr.Cause());
      metrics::Metrics().botFailures.For("decode").Inc();
      callLog_.Unanswered(botTime, "unusable answer", true);
      {
        std::lock_guard lock(m);
        botStatus.reset();
      }
      OnBotFailure();
      return;
    }
    callLog_.Answered(botTime, answer.Action, answer.AnnounceMents);
    std::lock_guard lock(m);
    botStatus = answer;
    if (botToken.empty()) botToken = answer.Token;
  }
  if (auto status = BotStatus())
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "{}", LogText(fmt::format("{}", *status)));
  botScenario();
}

// Chooses the next step from the action of the current answer. Only STT and DTMF go through
// FailsWithoutAnnouncement, because there the caller would hear no prompt to respond to; TRANSFER
// and END can still act on the call without one.
void VekSession::botScenario() {
  auto status = BotStatus();
  if (!status) return;
  const std::string& action = status->Action;
  const std::string text = LogText(status->AnnounceMents);
  metrics::Metrics().botAnswers.For(action).Inc();
  if (action == "STT") {
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "STT> TTS announce: {}", text);
    if (FailsWithoutAnnouncement(text)) return;
    TTSandSTT();
  } else if (action == "DTMF") {
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "DTMF> TTS announce: {}", text);
    if (FailsWithoutAnnouncement(text)) return;
    TTSandDTMF();
  } else if (action == "TRANSFER") {
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "TRANSFER> TTS announce: {}", text);
    TTSandTransfer();
  } else if (action == "END") {
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "END> TTS announce: {}", text);
    TTSandEnd();
  } else {
    Log().Printf(LOG_LEVEL_WARN, ID, "Unknown bot action [{}]", LogText(action));
    OnBotFailure();
  }
}

std::string VekSession::TelNo() const {
  std::lock_guard lock(m);
  return botStatus ? botStatus->Data.TelNo : std::string();
}

// Copies the text and the number under the lock and then works without it, so that synthesis and
// sending do not hold up other users of botStatus. Without a bot answer nothing is sent and the
// result is empty.
std::optional<int64_t> VekSession::Speak(uint32_t command) {
  std::string text;
  std::string telNo;
  {
    std::lock_guard lock(m);
    if (!botStatus) return std::nullopt;
    text = botStatus->AnnounceMents;
    telNo = botStatus->Data.TelNo;
  }
  return SpeakText(command, text, telNo);
}

std::optional<int64_t> VekSession::SpeakText(uint32_t command, const std::string& text,
                                             const std::string& telNo) {
  const auto synthesisStart = CallLog::Clock::now();
  TTSResult speech = TTS(options_->synthesis, text, kTtsRate);
  callLog_.Synthesized(CallLog::Clock::now() - synthesisStart, speech.cached);
  if (speech.err != nullptr) {
    Log().Printf(LOG_LEVEL_ERROR, ID, "TTS Error[{}] - {}", LogText(text), speech.err.Cause());
    // A call that is to end or be transferred must not stay open for want of the announcement:
    // the gateway still gets the command, with no audio.
    if (command != BYE_COMMAND && command != REFER_COMMAND) return std::nullopt;
    return SendCommand(command, telNo, {});
  }
  Log().Printf(LOG_LEVEL_INFO, ID, "{}!!! TTS Result: [{}]{} bytes", LogText(agentConfig_->Name),
               LogText(text), speech.audio.size());
  return SendCommand(command, telNo, speech.audio);
}

std::optional<int64_t> VekSession::SendCommand(uint32_t command, const std::string& telNo,
                                               std::span<const uint8_t> audio) {
  Response record = NewResponse(agentConfig_->Name, telNo, command, RC_SUCCESS,
                                static_cast<int64_t>(audio.size()));
  auto data = record.GetData();
  VekNetAddr gateway = GatewayAddr(options_->gateway);
  SendResult sent = SendCallSignal2(&gateway, nullptr, data);
  metrics::Metrics().gatewayCommandReachable.Record(sent.err == nullptr);
  if (sent.err != nullptr) {
    std::string last;
    {
      std::lock_guard lock(m);
      last = LinkText(TcpConn.get());
    }
    Log().Printf(LOG_LEVEL_ERROR, ID, "Failed to send TTS header - {} [{}]", sent.err.Cause(),
                 last);
    metrics::Metrics().GatewayCommandFailure(command).Inc();
    return std::nullopt;
  }
  const int64_t heardAt = heardAt_.exchange(0);
  metrics::ObserveSince(metrics::Metrics().responseSeconds, heardAt);
  callLog_.CommandSent(command, telNo, heardAt);
  NotePrompt(command, audio, metrics::SteadyNanos());
  metrics::Metrics().GatewayCommand(command).Inc();
  lastCommand_.store(command);
  Log().Printf(LOG_LEVEL_DEBUG2, ID, "Sent TTS header : {}", sent.n);
  std::unique_ptr<VekTCPNet> link = std::move(sent.link);
  WriteResult written{};
  if (!audio.empty()) written = link->Write(audio);
  std::unique_ptr<VekTCPNet> previous;
  {
    // Kept until the next command or the call's end, which releases it; a call that ended while
    // the audio was written has no use for it.
    std::lock_guard lock(m);
    previous = std::move(TcpConn);
    if (IsInCall()) TcpConn = std::move(link);
  }
  // The previous command's connection is released only now: its close lingers until the gateway
  // has acknowledged it (up to 1 s, the session thread asleep meanwhile), and the announcement
  // must not wait behind that.
  previous.reset();
  link.reset();
  if (audio.empty()) return 0;  // a command without an announcement
  if (written.err != nullptr) {
    Log().Printf(LOG_LEVEL_ERROR, ID, "Failed to send TTS data - {}", written.err.Cause());
    return std::nullopt;
  }
  Log().Printf(LOG_LEVEL_DEBUG2, ID, "Sent TTS data : {}", written.n);
  return written.n;
}

void VekSession::TTSandSTT() {
  auto written = Speak(TTS_COMMAND);
  if (!written) return;
  std::string bargeIn;
  {
    std::lock_guard lock(m);
    bargeIn = botStatus ? botStatus->Data.BargeIn : "";
  }
  Log().Printf(LOG_LEVEL_INFO, ID, "Barge-In: {}", bargeIn);
  BeginListenTurn();
  if (bargeIn == "N") {
    StartSTT(*written);
  } else if (bargeIn == "Y") {
    isSTTStart.store(true);
  }
}

void VekSession::TTSandDTMF() {
  // Comes before the command is sent, so that the reset cannot wipe out input that the
  // announcement itself prompts.
  ResetDtmf();
  Speak(DTMF_COMMAND);
}

void VekSession::TTSandTransfer() { Speak(REFER_COMMAND); }

void VekSession::TTSandEnd() { Speak(BYE_COMMAND); }

void VekSession::StartSTT(int64_t length) {
  // 60% of the playing time, computed in single precision as the gateway side expects.
  float playMs = static_cast<float>(length / kBytesPerMs);
  auto delay = static_cast<int64_t>(playMs * 0.6f);
  std::string now = TimeText(NowUnixNanos());
  std::printf("STT timer %lld ms %s\n", static_cast<long long>(delay), now.c_str());
  std::fflush(stdout);
  Log().Printf(LOG_LEVEL_INFO, ID, "STT timer {} ms {}", delay, now);
  uint64_t call;
  const int64_t due = metrics::SteadyNanos() + delay * 1'000'000;
  {
    std::lock_guard lock(m);
    call = timerCall_;
    listenAt_.store(due);
  }
  auto timer = OneShotTimer::StartFor(ID, std::chrono::milliseconds(delay), [this, call, due] {
    {
      // A timer that was already firing when its call was stopped must not make the next call
      // listen: Stop moves timerCall_ on under the same lock.
      std::lock_guard lock(m);
      if (timerCall_ != call) return;
      int64_t mine = due;
      listenAt_.compare_exchange_strong(mine, 0);  // taken (unless a later timer is pending)
      isSTTStart.store(true);
    }
    Log().Printf(LOG_LEVEL_INFO, ID, "STT START2 {}", TimeText(NowUnixNanos()));
  });
  std::lock_guard lock(m);
  std::erase_if(isSTTStartTimer, [](const auto& t) { return t->Done(); });  // fired ones go
  isSTTStartTimer.push_back(std::move(timer));
}

bool VekSession::ListenIfDue() {
  if (isSTTStart.load()) return true;
  int64_t due = listenAt_.load();
  if (due == 0 || metrics::SteadyNanos() < due) return false;
  // Taken once: a reset in between (Stop clears it) or the timer firing meanwhile wins instead.
  if (!listenAt_.compare_exchange_strong(due, 0)) return isSTTStart.load();
  isSTTStart.store(true);
  Log().Printf(LOG_LEVEL_INFO, ID, "STT START2 {} (the timer is late)", TimeText(NowUnixNanos()));
  return true;
}

void VekSession::STTResultCB(const STTResult& result) {
  std::string method;
  {
    std::lock_guard lock(m);
    if (!botStatus) {  // no answer to continue from: the result is dropped
      metrics::Metrics().turnsDropped.For("no_answer").Inc();
      return;
    }
    method = botStatus->Action;
  }
  callLog_.Asked(records::TurnCause::Speech, result.GetResult(), heardAt_.load());
  PostBotRequest(NewRequest(method, result.GetResult()));
}

void VekSession::SendVoiceGatewayByeSignal(metrics::CallEnd how) {
  callLog_.Over(
      how == metrics::CallEnd::Expiry ? "expiry" : "hung up by the service",
      how == metrics::CallEnd::Expiry ? records::EndCause::Expiry : records::EndCause::BotBye);
  Log().Print(LOG_LEVEL_DEBUG2, ID, "###### Start BYE Message!!!!!!!!!");
  Response record =
      NewResponse(agentConfig_ ? agentConfig_->Name : "", TelNo(), BYE_COMMAND, RC_SUCCESS, 0);
  auto data = record.GetData();
  VekNetAddr gateway = GatewayAddr(options_->gateway);
  WriteResult sent = SendByeSignal(&gateway, nullptr, data);
  metrics::Metrics().gatewayCommandReachable.Record(sent.err == nullptr);
  if (IsInCall()) metrics::Metrics().CallEnded(how).Inc();
  (sent.err ? metrics::Metrics().GatewayCommandFailure(BYE_COMMAND)
            : metrics::Metrics().GatewayCommand(BYE_COMMAND))
      .Inc();
  if (sent.err != nullptr) {
    Log().Printf(LOG_LEVEL_ERROR, ID, "Failed to send BYE to Voice Gateway - {} [{}]",
                 sent.err.Cause(), "<nil>");
  }
  Log().Printf(LOG_LEVEL_DEBUG2, ID, "Sent BYE message to VoiceGateway: {}",
               sent.err != nullptr ? -1 : sent.n);
  Stop();
  if (VekErr err = RemoveSession()) {
    Log().Printf(LOG_LEVEL_ERROR, ID, "RemoveSession Error {}", err.GetMessage());
  }
}

}  // namespace vek
