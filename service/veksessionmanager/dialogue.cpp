// The bot dialogue of a "voicegateway" call: each turn is one request to the bot platform and one
// answer, whose action says what the gateway does after playing the announcement.
#include <cstdio>

#include "responsecs.h"
#include "session.h"
#include "session_text.h"
#include "tts.h"
#include "vekhttpclient.h"
#include "veklog.h"

namespace vek {

namespace {

// 8 kHz 16-bit audio: 16 bytes per millisecond.
constexpr int64_t BYTES_PER_MS = 16;
constexpr int32_t TTS_RATE = 8000;

VekNetAddr GatewayAddr(const VGWCommandConfig& vgw) {
  return NewNetAddrWithIPPort(vgw.IP, vgw.Port);
}

std::string LinkText(const VekTCPNet* link) {
  if (link == nullptr) return "<nil>";
  auto local = link->LocalAddr();
  auto remote = link->RemoteAddr();
  return fmt::format("{{laddr:{} raddr:{}}}", local ? local->String() : "<nil>",
                     remote ? remote->String() : "<nil>");
}

}  // namespace

void VekSession::DoScenario(const VekHttpClient& request) {
  auto [body, err] = request.ClientDo();
  if (err != nullptr) {
    Log().Printf(LOG_LEVEL_ERROR, ID, "ClientDo error - {}", err.Cause());
    std::lock_guard lock(m);
    botStatus.reset();
    return;
  }
  const BotConfig& bot = agentConfig->Bot;
  if (request.URL.find(bot.URL1) != std::string::npos) {
    Log().Print(LOG_LEVEL_DEBUG2, ID, "URL: service info");
    ServiceInfoResp info;
    if (VekErr decodeErr = UnmarshalServiceInfoResp(*body, info)) {
      Log().Printf(LOG_LEVEL_ERROR, ID, "URL: service info - unmarshal error({})",
                   decodeErr.Cause());
      return;
    }
  } else if (request.URL.find(bot.URL2) != std::string::npos) {
    Log().Print(LOG_LEVEL_DEBUG2, ID, "URL: process");
    ProcessResp answer;
    if (VekErr decodeErr = UnmarshalProcessResp(*body, answer)) {
      Log().Printf(LOG_LEVEL_ERROR, ID, "URL: process - unmarshal error({})", decodeErr.Cause());
      std::lock_guard lock(m);
      botStatus.reset();
      return;
    }
    std::lock_guard lock(m);
    botStatus = answer;
    if (botToken.empty()) botToken = answer.Token;
  }
  if (auto status = BotStatus()) Log().Printf(LOG_LEVEL_DEBUG2, ID, "{}", *status);
  botScenario();
}

void VekSession::botScenario() {
  auto status = BotStatus();
  if (!status) return;
  const std::string& action = status->Action;
  const std::string& text = status->AnnounceMents;
  if (action == "STT") {
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "STT> TTS announce: {}", text);
    TTSandSTT();
  } else if (action == "DTMF") {
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "DTMF> TTS announce: {}", text);
    TTSandDTMF();
  } else if (action == "TRANSFER") {
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "TRANSFER> TTS announce: {}", text);
    TTSandTransfer();
  } else if (action == "END") {
    Log().Printf(LOG_LEVEL_DEBUG2, ID, "END> TTS announce: {}", text);
    TTSandEnd();
  }
}

std::string VekSession::TelNo() const {
  std::lock_guard lock(m);
  return botStatus ? botStatus->Data.TelNo : std::string();
}

std::optional<int64_t> VekSession::Speak(uint32_t command) {
  std::string text;
  {
    std::lock_guard lock(m);
    if (!botStatus) return std::nullopt;
    text = botStatus->AnnounceMents;
  }
  TTSResult speech = TTS(options_->synthesis, text, TTS_RATE);
  if (speech.err != nullptr) {
    Log().Printf(LOG_LEVEL_ERROR, ID, "TTS Error[{}] - {}", text, speech.err.Cause());
    return std::nullopt;
  }
  const std::string& agent = agentConfig->Name;
  Log().Printf(LOG_LEVEL_INFO, ID, "{}!!! TTS Result: [{}]{} bytes", agent, text,
               speech.audio.size());

  Response record =
      NewResponse(agent, TelNo(), command, RC_SUCCESS, static_cast<int64_t>(speech.audio.size()));
  auto data = record.GetData();
  VekNetAddr gateway = GatewayAddr(options_->gateway);
  SendResult sent = SendCallSignal2(&gateway, nullptr, data);
  if (sent.err != nullptr) {
    Log().Printf(LOG_LEVEL_ERROR, ID, "Failed to send TTS header - {} [{}]", sent.err.Cause(),
                 LinkText(TcpConn.get()));
    return std::nullopt;
  }
  Log().Printf(LOG_LEVEL_DEBUG2, ID, "Sent TTS header : {}", sent.n);
  TcpConn = std::move(sent.link);  // the previous command's connection is released
  WriteResult written = TcpConn->Write(speech.audio);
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
  if (bargeIn == "N") {
    StartSTT(*written);
  } else if (bargeIn == "Y") {
    isSTTStart.store(true);
  }
}

void VekSession::TTSandDTMF() {
  ResetDtmf();
  Speak(DTMF_COMMAND);
}

void VekSession::TTSandTransfer() { Speak(REFER_COMMAND); }

void VekSession::TTSandEnd() { Speak(BYE_COMMAND); }

void VekSession::StartSTT(int64_t length) {
  // 60% of the playing time, computed in single precision as the gateway side expects.
  float playMs = static_cast<float>(length / BYTES_PER_MS);
  auto delay = static_cast<int64_t>(playMs * 0.6f);
  std::string now = TimeText(NowUnixNanos());
  std::printf("STT timer %lld ms %s\n", static_cast<long long>(delay), now.c_str());
  std::fflush(stdout);
  Log().Printf(LOG_LEVEL_INFO, ID, "STT timer {} ms {}", delay, now);
  auto timer = OneShotTimer::Start(std::chrono::milliseconds(delay), [this] {
    isSTTStart.store(true);
    Log().Printf(LOG_LEVEL_INFO, ID, "STT START2 {}", TimeText(NowUnixNanos()));
  });
  std::lock_guard lock(m);
  std::erase_if(isSTTStartTimer, [](const auto& t) { return t->Done(); });  // fired ones go
  isSTTStartTimer.push_back(std::move(timer));
}

void VekSession::STTResultCB(const STTResult& result) {
  std::string method;
  {
    std::lock_guard lock(m);
    if (!botStatus) return;  // no answer to continue from: the result is dropped
    method = botStatus->Action;
  }
  PostBotRequest(NewRequest(method, result.GetResult()));
}

void VekSession::SendVoiceGatewayByeSignal() {
  Log().Print(LOG_LEVEL_DEBUG2, ID, "###### Start BYE Message!!!!!!!!!");
  Response record =
      NewResponse(agentConfig ? agentConfig->Name : "", TelNo(), BYE_COMMAND, RC_SUCCESS, 0);
  auto data = record.GetData();
  VekNetAddr gateway = GatewayAddr(options_->gateway);
  WriteResult sent = SendByeSignal(&gateway, nullptr, data);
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
