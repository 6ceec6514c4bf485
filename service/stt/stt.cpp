#include "stt/stt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "endpoint/rms.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {

namespace {

// A console line, written at once (the operator follows the call live).
template <typename... Args>
void Console(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, format, std::forward<Args>(args)...);
  std::fflush(stdout);
}

}  // namespace

STTOptions STTOptionsFrom(const STTConfig& engine, const VoiceSaveConfig& voice) {
  STTOptions options;
  options.engine = engine;
  options.saveVoice = voice.Save;
  return options;
}

STT::STT(STTOptions options, AsyncCBFunc cb)
    : options_(std::move(options)),
      endPointer_(MakeEndPointer(options_.endpoint)),
      voiceBuf(static_cast<std::size_t>(kVoiceBufferLength)),
      cbFunc(std::move(cb)) {
  samples_.reserve(kFrameSamples);
}

std::unique_ptr<STT> NewSTT(STTOptions options, AsyncCBFunc cb) {
  return std::make_unique<STT>(std::move(options), std::move(cb));
}

STTEngineResult STT::RunEngine() const {
  NameRecognitionMetrics();
  metrics::Timer timer(metrics::Metrics().recognitionSeconds.For(options_.engine.Name));
  STTEngineResult r = RecognizeWith(options_.engine.Name, Utterance(), options_.engine);
  // An engine reports success as no error or as VEKERRSTTOK.
  const bool failed = r.err != nullptr && r.err != VEKERRSTTOK;
  metrics::Metrics().recognitions.For(options_.engine.Name).Add(failed, r.text.empty());
  return r;
}

STTResult NewSTTResult(std::string result, VekErr err) { return {std::move(result), err}; }

std::span<const uint8_t> STT::Utterance() const {
  return {voiceBuf.data(), static_cast<std::size_t>(voiceBufCur)};
}

void STT::Close() { Close(TurnLimits{}); }

void STT::Close(const TurnLimits& limits) {
  voiceBufCur = 0;
  voiceBuf.Reset();
  endPointer_->Reset(limits);
}

STTOutcome STT::Feed(const VoiceDataHDR& hdr) { return Feed(hdr, FrameInfo{}); }

STTOutcome STT::Feed(const VoiceDataHDR& hdr, const FrameInfo& info) {
  STTOutcome out = Detect(hdr, info);
  return out.pending ? Recognize(out) : out;
}

std::span<const int16_t> STT::Samples(std::span<const uint8_t> payload) {
  samples_.resize(payload.size() / 2);
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    samples_[i] =
        static_cast<int16_t>(static_cast<uint16_t>(payload[2 * i] | (payload[2 * i + 1] << 8)));
  }
  return samples_;
}

void STT::Append(std::span<const uint8_t> payload) {
  // The buffer is twice the largest utterance, so a 320-byte payload always fits; a larger one is
  // cut to the room left rather than written past the end.
  std::size_t room = voiceBuf.size() - static_cast<std::size_t>(voiceBufCur);
  std::size_t n = std::min(payload.size(), room);
  if (n > 0) std::memcpy(voiceBuf.data() + voiceBufCur, payload.data(), n);
  voiceBufCur += static_cast<int64_t>(n);
}

void STT::KeepLast(int64_t samples, bool now) {
  const int64_t keep = std::min(voiceBufCur, samples * 2);
  const int64_t drop = voiceBufCur - keep;
  // Audio held before an onset is moved down once a second's worth is unwanted, and at the
  // onset itself, rather than at every packet.
  if (drop <= 0 || (!now && drop < ONE_SEC * 16)) return;
  std::memmove(voiceBuf.data(), voiceBuf.data() + drop, static_cast<std::size_t>(keep));
  voiceBufCur = keep;
}

STTOutcome STT::End(EndCause cause, double frameRms) {
  (void)frameRms;
  metrics::Metrics().utterances.Inc();
  const double u = RMS(Utterance());
  const EndPointCounts c = endPointer_->Counts();
  STTOutcome out{"", u, nullptr};
  out.cause = cause;
  if (cause == EndCause::kFullBuffer) {
    Console("@@@117 RMS: {:f}, sil: {}, cur: {} val: {}\n", u, c.silent, voiceBufCur, c.speech);
  } else {
    Console(">>>108 RMS: {:f}, sil: {}, cur: {} val: {}\n", u, c.silent, voiceBufCur, c.speech);
  }
  if (endPointer_->UtteranceIsEmpty(u)) {
    if (cause != EndCause::kFullBuffer) {
      Console(">>>111 RMS: {:f}, sil: {}, cur: {} val: {}\n", u, c.silent, voiceBufCur, c.speech);
    }
    out.err = VEKERRSTTFailEmpty;
    out.status = UtteranceStatus::kEmpty;
    return out;
  }
  fullBuffer_ = cause == EndCause::kFullBuffer;
  out.pending = true;
  out.status = UtteranceStatus::kPending;
  return out;
}

STTOutcome STT::Detect(const VoiceDataHDR& hdr) { return Detect(hdr, FrameInfo{}); }

STTOutcome STT::Detect(const VoiceDataHDR& hdr, const FrameInfo& info) {
  const FrameDecision d = endPointer_->OnFrame(Samples(hdr.Payload), info);
  const bool ends = d.event == EndPointEvent::kSpeechEnd || d.event == EndPointEvent::kMaxSpeech;
  const EndCause cause =
      d.event == EndPointEvent::kMaxSpeech ? EndCause::kMaxSpeech : EndCause::kSilence;

  bool appended = false;
  if (d.keep && voiceBufCur < kAppendLimit) {
    Append(hdr.Payload);
    appended = true;
  }
  if (d.keepLast >= 0) KeepLast(d.keepLast, d.event == EndPointEvent::kSpeechStart);

  STTOutcome out = [&] {
    if (appended && !ends) return STTOutcome{"", d.rms, VEKERRSTTContinue};
    if (d.event == EndPointEvent::kNoInput) {
      STTOutcome none{"", d.rms, nullptr};
      none.status = UtteranceStatus::kNoInput;
      none.cause = EndCause::kNoInput;
      return none;
    }
    if (ends && voiceBufCur > kMinUtteranceLength) return End(cause, d.rms);
    // The detector wants the packet but the buffer has stopped growing: the utterance is as
    // long as it may be. (The energy rule, instead, waits for its quiet packets.)
    if (d.keep && options_.endpoint.mode != EndPointMode::kEnergy) {
      return End(EndCause::kFullBuffer, d.rms);
    }
    // A full buffer is recognised at once. Appending stops at kAppendLimit, so 320-byte packets
    // never get here; kept for payloads of other sizes.
    if (voiceBufCur < ONE_MINUTE_BUFFER_LENGTH) return STTOutcome{"", d.rms, VEKERRSTTContinue};
    return End(EndCause::kFullBuffer, d.rms);
  }();
  out.event = d.event;
  return out;
}

STTOutcome STT::Recognize(const STTOutcome& pending) const {
  const double u = pending.rms;
  STTOutcome out{"", u, nullptr};
  out.status = UtteranceStatus::kRecognised;
  out.cause = pending.cause;
  out.event = pending.event;
  if (fullBuffer_) {
    STTEngineResult r = RunEngine();
    out.text = std::move(r.text);
    out.err = r.err;
    return out;
  }
  Log().Printf(LOG_LEVEL_INFO, -1, "Start STT. Voice legnth: {}", voiceBufCur);
  STTEngineResult r = RunEngine();
  Log().Printf(LOG_LEVEL_INFO, -1, "End STT - {}", LogText(r.text));
  const EndPointCounts c = endPointer_->Counts();
  Console(">>>116 recog result: {}, RMS: {:f}, sil: {}, cur: {} val: {}\n", r.text, u, c.silent,
          voiceBufCur, c.speech);
  out.text = std::move(r.text);
  out.err = r.err;
  return out;
}

}  // namespace vek
