// The voice-activity end-pointer: each frame is judged speech or not by `SpeechDetector` (which
// learns the line's noise), and a small state machine turns those judgements into an utterance:
// an onset needs `onsetMs` of speech (gaps of up to 8 frames allowed), the `preRollMs` before the
// first speech frame is kept, `silenceMs` of non-speech after the last speech ends it (a faint
// frame counting half; longer when the caller's speech is only a few dB above the line's noise,
// whose quieter passages then hide under it: up to 1.8 times on a busy line, and on a stationary
// line 1.6 times, up to 2.24 times once the caller has paused long in the utterance; there a
// lone speech frame in a pause holds the hangover without restarting it).
#pragma once

#include <functional>

#include "endpoint/endpoint.h"
#include "endpoint/speech_detector.h"

namespace vek {

class VadEndPointer final : public EndPointer {
 public:
  explicit VadEndPointer(const EndPointSettings& settings);
  // Another per-frame judgement in the same state machine (the bench compares detectors this
  // way); empty: the SpeechDetector.
  using FrameJudge = std::function<FrameMeasures(
      std::span<const int16_t> frame, std::span<const int16_t> reference, bool inSpeech)>;
  VadEndPointer(const EndPointSettings& settings, FrameJudge judge);
  using EndPointer::Reset;
  FrameDecision OnFrame(std::span<const int16_t> frame, const FrameInfo& info) override;
  void Reset(const TurnLimits& limits) override;
  EndPointCounts Counts() const override { return {silent_, speech_}; }

  const SpeechDetector& Detector() const { return detector_; }

 private:
  enum class State { kIdle, kSpeech, kEnded };

  FrameDecision Idle(FrameDecision d, bool speech, int64_t samples);
  FrameDecision InSpeech(FrameDecision d);
  int64_t HangoverHalves() const;

  // Settings, in frames.
  int64_t onsetFrames_;
  int64_t silenceFrames_;
  int64_t preRollSamples_;
  int64_t gapFrames_;  // non-speech frames a candidate onset survives

  SpeechDetector detector_;
  FrameJudge judge_;
  TurnLimits limits_;
  State state_ = State::kIdle;
  int64_t frames_ = 0;       // listened frames since Reset
  int64_t silent_ = 0;       // non-speech frames in a row (in speech: the hangover so far)
  int64_t speech_ = 0;       // speech frames since Reset
  int64_t quietHalves_ = 0;  // the hangover so far, in half frames
  // The candidate onset: frames since its first speech frame, its speech frames, its gap.
  int64_t candFrames_ = 0;
  int64_t candSamples_ = 0;
  int64_t candSpeech_ = 0;
  int64_t candGap_ = 0;
  int64_t spoken_ = 0;       // frames since the utterance's first speech frame (max-speech)
  int64_t heldSamples_ = 0;  // samples kept since Reset while idle
  double talkerSnrSum_ = 0;  // this utterance's speech frames: their level over the noise
  int64_t talkerFrames_ = 0;
  int64_t longestPauseHalves_ = 0;  // this utterance's longest pause so far (half frames)
  bool prevSpeech_ = false;         // the last frame was judged speech
};

}  // namespace vek
