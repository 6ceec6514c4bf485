// The session's side of listening with a LISTEN element: the turn set up when an "STT" answer is
// spoken, the voice task's per-packet work on the caller's direction, the barge-in command, the
// no-input and max-speech events and the caller's wait.
#include "recorddata/recorddata.h"
#include "recorddata/responsecs.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"
#include "veksessionmanager/listening.h"
#include "veksessionmanager/session.h"

namespace vek {

namespace {

size_t CauseIndex(EndCause cause) {
  switch (cause) {
    case EndCause::kMaxSpeech:
      return 1;
    case EndCause::kNoInput:
      return 2;
    case EndCause::kFullBuffer:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

bool VekSession::Listens() const { return options_->listen.has_value(); }

void VekSession::NotePrompt(uint32_t command, std::span<const uint8_t> audio, int64_t sentAt) {
  if (Listens() && command == TTS_COMMAND) listen_.NotePrompt(audio, sentAt);
}

void VekSession::BeginListenTurn() {
  if (!Listens()) return;
  std::optional<ProcessResp> answer = BotStatus();
  if (!answer) return;
  listen_.BeginTurn(*options_->listen, *answer);
}

void VekSession::ObserveCallerWait() {
  metrics::ObserveSince(metrics::Metrics().callerWaitSeconds, speechEndedAt_.exchange(0));
}

void VekSession::OnBargeIn(const BargeInRequest& request) {
  if (listen_.Current().number != request.turn || !IsInCall()) return;  // that turn is over
  Response record =
      NewResponse(agentConfig_ ? agentConfig_->Name : "", "", BARGEIN_COMMAND, RC_SUCCESS, 0);
  VekNetAddr gateway = NewNetAddrWithIPPort(options_->gateway.IP, options_->gateway.Port);
  WriteResult sent = SendByeSignal(&gateway, nullptr, record.GetData());
  if (sent.err != nullptr) {
    metrics::Metrics().GatewayCommandFailure(BARGEIN_COMMAND).Inc();
    Log().Printf(LOG_LEVEL_ERROR, ID, "Failed to send BARGEIN to Voice Gateway - {}",
                 sent.err.Cause());
    return;
  }
  metrics::Metrics().GatewayCommand(BARGEIN_COMMAND).Inc();
  metrics::Metrics().bargeIns.Inc();
  callLog_.BargeIn();
  Log().Printf(LOG_LEVEL_INFO, ID,
               "Barge-in: the caller spoke over the announcement; sent BARGEIN");
}

STTOutcome RxListening::Detect(STT& rx, const VoiceDataHDR& hdr, int64_t now) {
  bool newTurn = false;
  const ListenTurn turn = s_.listen_.Current(now);
  FrameInfo info = listener_.Frame(turn, s_.isSTTStart.load(), now, &newTurn);
  if (newTurn) rx.Close(turn.limits);
  STTOutcome out = rx.Detect(hdr, info);
  if (listener_.BargeIn(out.event, now)) {
    EventH event;
    auto [slot, err] = event.AllocEvent(BargeInRequest{listener_.TurnNumber()});
    if (err == nullptr && event.PostEvent(s_.ID, slot) != nullptr) {
      event.RemoveEvent(slot).IgnoreError();  // not posted: ours to free; the turn goes on
    }
  }
  return out;
}

void RxListening::NoInput() {
  metrics::Metrics().utterancesEnded.At(CauseIndex(EndCause::kNoInput)).Inc();
  Log().Printf(LOG_LEVEL_INFO, s_.ID, "No input: the caller did not speak within {} s",
               s_.listen_.Current().limits.noInputFrames / kFramesPerSecond);
}

void RxListening::Ended(const STTOutcome& out, int64_t silentFrames, int64_t heardAt) {
  metrics::Metrics().utterancesEnded.At(CauseIndex(out.cause)).Inc();
  if (out.cause == EndCause::kMaxSpeech) {
    Log().Printf(LOG_LEVEL_INFO, s_.ID, "Max speech: the utterance ended after {} s of speech",
                 s_.listen_.Current().limits.maxSpeechFrames / kFramesPerSecond);
  }
  // The packets of the hangover came after the last speech frame, 20 ms each.
  const int64_t hangover = out.cause == EndCause::kSilence ? silentFrames : 0;
  s_.speechEndedAt_.store(heardAt - hangover * kFrameMs * 1000000);
}

}  // namespace vek
