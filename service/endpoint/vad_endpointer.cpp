#include "endpoint/vad_endpointer.h"

#include <algorithm>

namespace vek {

namespace {
// The hangover grows on a line where the caller is not far above the noise: the quieter parts of
// a voice are then under it, so the pauses within an utterance look longer than they are (and its
// end comes earlier). Full length from kTalkerOverNoiseHighDb of the caller's speech frames over
// the noise; at kTalkerOverNoiseLowDb and below, on a line whose noise comes and goes,
// kLongerHangover longer; on a stationary line kLongerHangoverBase longer, and up to
// kLongerForPauses more as the utterance's longest pause so far (a pause the caller came back
// from) grows from kPauseShort to kPauseLong times the silence setting: a caller who has already
// paused that long in this utterance is likely to do so again.
constexpr double kTalkerOverNoiseHighDb = 14;
constexpr double kTalkerOverNoiseLowDb = 6;
constexpr double kLongerHangover = 0.8;
constexpr double kLongerHangoverBase = 0.6;
constexpr double kLongerForPauses = 0.64;
constexpr double kPauseShort = 0.5;
constexpr double kPauseLong = 1.0;
constexpr double kStationarySpreadDb = 2;  // the detector's busy-line bound
constexpr int64_t kLonePauseHalves = 20;   // 200 ms into a pause
}  // namespace

VadEndPointer::VadEndPointer(const EndPointSettings& settings)
    : onsetFrames_(std::max<int64_t>(1, FramesFor(settings.onsetMs))),
      silenceFrames_(std::max<int64_t>(1, FramesFor(settings.silenceMs))),
      preRollSamples_(FramesFor(settings.preRollMs) * kFrameSamples),
      gapFrames_(8),
      detector_(settings) {}

VadEndPointer::VadEndPointer(const EndPointSettings& settings, FrameJudge judge)
    : VadEndPointer(settings) {
  judge_ = std::move(judge);
}

void VadEndPointer::Reset(const TurnLimits& limits) {
  limits_ = limits;
  state_ = State::kIdle;
  frames_ = silent_ = speech_ = quietHalves_ = 0;
  candFrames_ = candSamples_ = candSpeech_ = candGap_ = 0;
  spoken_ = heldSamples_ = 0;
  talkerSnrSum_ = 0;
  talkerFrames_ = 0;
  longestPauseHalves_ = 0;
  prevSpeech_ = false;
  // The detector's noise floor persists: the line is the same.
}

FrameDecision VadEndPointer::OnFrame(std::span<const int16_t> frame, const FrameInfo& info) {
  FrameDecision d;
  const bool under = state_ == State::kSpeech || candFrames_ > 0;
  const FrameMeasures m =
      judge_ ? judge_(frame, info.reference, under) : detector_.Judge(frame, info.reference, under);
  d.rms = m.rms;
  const bool speech = m.speech;
  if (!info.listening && !info.promptPlaying) return d;  // learning the line only

  ++frames_;
  // A lone speech frame well into a pause on a stationary line (the frame before it was not
  // speech) holds the hangover but does not restart it; a second one in a row does. The line's
  // noise now and then passes for one frame of speech, and with a long hangover such frames
  // would chain into a turn that never ends.
  const bool lone = !judge_ && speech && state_ == State::kSpeech && !prevSpeech_ &&
                    quietHalves_ >= kLonePauseHalves &&
                    detector_.NoiseSpreadDb() <= kStationarySpreadDb;
  prevSpeech_ = speech;
  if (lone) {
    ++speech_;
    ++silent_;
  } else if (speech) {
    if (state_ == State::kSpeech) longestPauseHalves_ = std::max(longestPauseHalves_, quietHalves_);
    ++speech_;
    talkerSnrSum_ += m.snrDb;
    ++talkerFrames_;
    silent_ = 0;
    quietHalves_ = 0;
  } else {
    ++silent_;
    // A faint frame is half a frame of silence: the hangover runs at half speed through the
    // weak tail of a word, and at full speed through what is clearly the line's noise.
    quietHalves_ += m.weak ? 1 : 2;
  }
  switch (state_) {
    case State::kIdle:
      return Idle(d, speech, static_cast<int64_t>(frame.size()));
    case State::kSpeech:
      return InSpeech(d);
    case State::kEnded:
      d.event = EndPointEvent::kSpeechEnd;
      return d;
  }
  return d;
}

FrameDecision VadEndPointer::Idle(FrameDecision d, bool speech, int64_t samples) {
  d.keep = true;  // held: it may be the pre-roll or the start of an onset
  heldSamples_ += samples;
  if (candFrames_ > 0 || speech) {
    ++candFrames_;
    candSamples_ += samples;
    if (speech) {
      ++candSpeech_;
      candGap_ = 0;
    } else if (++candGap_ > gapFrames_) {
      candFrames_ = candSamples_ = candSpeech_ = candGap_ = 0;  // a click, a cough: forgotten
    }
  }
  const int64_t tail = std::min(heldSamples_, preRollSamples_ + candSamples_);
  d.keepLast = tail;
  heldSamples_ = tail;  // what is beyond it is no longer wanted
  if (candSpeech_ >= onsetFrames_) {
    state_ = State::kSpeech;
    spoken_ = candFrames_;
    d.event = EndPointEvent::kSpeechStart;
    return d;
  }
  // No input: the limit has passed and no onset is even being considered.
  if (limits_.noInputFrames > 0 && frames_ >= limits_.noInputFrames && candFrames_ == 0) {
    d.keep = false;
    d.event = EndPointEvent::kNoInput;
  }
  return d;
}

int64_t VadEndPointer::HangoverHalves() const {
  const double tnr = talkerFrames_ ? talkerSnrSum_ / double(talkerFrames_) : 100;
  const double near = std::clamp(
      (kTalkerOverNoiseHighDb - tnr) / (kTalkerOverNoiseHighDb - kTalkerOverNoiseLowDb), 0.0, 1.0);
  double longer = kLongerHangover;
  if (detector_.NoiseSpreadDb() <= kStationarySpreadDb) {
    const double pause = double(longestPauseHalves_) / double(2 * silenceFrames_);
    longer =
        kLongerHangoverBase +
        kLongerForPauses * std::clamp((pause - kPauseShort) / (kPauseLong - kPauseShort), 0.0, 1.0);
  }
  return static_cast<int64_t>(2 * silenceFrames_ * (1 + near * longer) + 0.5);
}

FrameDecision VadEndPointer::InSpeech(FrameDecision d) {
  ++spoken_;
  if (quietHalves_ >= HangoverHalves()) {
    state_ = State::kEnded;
    d.event = EndPointEvent::kSpeechEnd;
    return d;
  }
  d.keep = true;
  if (limits_.maxSpeechFrames > 0 && spoken_ >= limits_.maxSpeechFrames) {
    state_ = State::kEnded;
    d.event = EndPointEvent::kMaxSpeech;
  }
  return d;
}

}  // namespace vek
