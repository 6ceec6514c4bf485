#include "stt.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "rms.h"
#include "veklog.h"
#include "vekmetrics.h"

namespace vek {

namespace {

// A console line, written at once (the operator follows the call live).
template <typename... Args>
void Console(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, format, std::forward<Args>(args)...);
  std::fflush(stdout);
}

}  // namespace

STTOptions STTOptionsFrom(const VekConfig& config) {
  return {config.STT, config.Voice.SaveYn != "N"};
}

STT::STT(STTOptions options, AsyncCBFunc cb)
    : options_(std::move(options)),
      voiceBuf(static_cast<std::size_t>(VOICE_BUFFER_LENGTH)),
      cbFunc(std::move(cb)) {}

std::unique_ptr<STT> NewSTT(STTOptions options, AsyncCBFunc cb) {
  return std::make_unique<STT>(std::move(options), std::move(cb));
}

STTEngineResult STT::RunEngine() const {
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

void STT::Close() {
  voiceBufCur = 0;
  silencenum = 0;
  validnum = 0;
  voiceBuf.Reset();
}

STTOutcome STT::Feed(const VoiceDataHDR& hdr) {
  STTOutcome out = Detect(hdr);
  return out.pending ? Recognize(out) : out;
}

STTOutcome STT::Detect(const VoiceDataHDR& hdr) {
  const double e = RMS(hdr.Payload);
  if (e > RMS_THRESHOLD) {
    ++validnum;
    silencenum = 0;
  } else {
    ++silencenum;
  }

  // Quiet packets are kept while fewer than MAX_CONT_VALID_RMS came in a row, then dropped until
  // the next loud one.
  if (silencenum < MAX_CONT_VALID_RMS && voiceBufCur < APPEND_LIMIT) {
    // The buffer is twice the largest utterance, so a 320-byte payload always fits; a larger
    // one is cut to the room left rather than written past the end.
    std::size_t room = voiceBuf.size() - static_cast<std::size_t>(voiceBufCur);
    std::size_t n = std::min(hdr.Payload.size(), room);
    if (n > 0) std::memcpy(voiceBuf.data() + voiceBufCur, hdr.Payload.data(), n);
    voiceBufCur += static_cast<int64_t>(n);
    return {"", e, VEKERRSTTContinue};
  }

  if (validnum >= MAX_CONT_VALID_RMS && silencenum >= MAX_CONT_VALID_RMS &&
      voiceBufCur > MIN_UTTERANCE_LENGTH) {
    metrics::Metrics().utterances.Inc();
    const double u = RMS(Utterance());
    Console(">>>108 RMS: {:f}, sil: {}, cur: {} val: {}\n", u, silencenum, voiceBufCur, validnum);
    if (u < RMS_THRESHOLD) {
      Console(">>>111 RMS: {:f}, sil: {}, cur: {} val: {}\n", u, silencenum, voiceBufCur, validnum);
      return {"", u, VEKERRSTTFailEmpty};
    }
    fullBuffer_ = false;
    return {"", u, nullptr, true};
  }

  if (voiceBufCur < ONE_MINUTE_BUFFER_LENGTH) return {"", e, VEKERRSTTContinue};

  // A full buffer is recognised at once. Appending stops at APPEND_LIMIT, so 320-byte packets
  // never get here; kept for payloads of other sizes.
  metrics::Metrics().utterances.Inc();
  const double u = RMS(Utterance());
  Console("@@@117 RMS: {:f}, sil: {}, cur: {} val: {}\n", u, silencenum, voiceBufCur, validnum);
  if (u < RMS_THRESHOLD) return {"", u, VEKERRSTTFailEmpty};
  fullBuffer_ = true;
  return {"", u, nullptr, true};
}

STTOutcome STT::Recognize(const STTOutcome& pending) const {
  const double u = pending.rms;
  if (fullBuffer_) {
    STTEngineResult r = RunEngine();
    return {std::move(r.text), u, r.err};
  }
  Log().Printf(LOG_LEVEL_INFO, -1, "Start STT. Voice legnth: {}", voiceBufCur);
  STTEngineResult r = RunEngine();
  Log().Printf(LOG_LEVEL_INFO, -1, "End STT - {}", LogText(r.text));
  Console(">>>116 recog result: {}, RMS: {:f}, sil: {}, cur: {} val: {}\n", r.text, u, silencenum,
          voiceBufCur, validnum);
  return {std::move(r.text), u, r.err};
}

}  // namespace vek
