/*
 * Finds speech by counting loud and quiet frames; OnFrame updates the counters that Reset clears,
 * then reports at most one event.
 */
#include "endpoint/energy_endpointer.h"

#include "endpoint/rms.h"

namespace vek {

void EnergyEndPointer::Reset(const TurnLimits& limits) {
  limits_ = limits;
  silencenum_ = 0;
  validnum_ = 0;
  frames_ = 0;
  firstLoud_ = -1;
  started_ = false;
}

FrameDecision EnergyEndPointer::OnFrame(std::span<const int16_t> frame, const FrameInfo& info) {
  FrameDecision d;
  d.rms = RMS(frame);
  if (!info.listening && !info.promptPlaying) return d;  // nobody listens: nothing counts

  const int64_t at = frames_++;
  if (d.rms > kEnergyLoudAbove) {
    ++validnum_;
    silencenum_ = 0;
    if (firstLoud_ < 0) firstLoud_ = at;
  } else {
    ++silencenum_;
  }
  d.keep = silencenum_ < kEnergyRunFrames;

  // Tested first, so an end outranks the turn limits. validnum_ is cleared only by Reset, so
  // further quiet frames raise the end again.
  if (validnum_ >= kEnergyRunFrames && silencenum_ >= kEnergyRunFrames) {
    d.event = EndPointEvent::kSpeechEnd;
  } else if (!started_ && validnum_ >= kEnergyRunFrames) {
    started_ = true;
    d.event = EndPointEvent::kSpeechStart;
  } else if (limits_.maxSpeechFrames > 0 && firstLoud_ >= 0 &&
             at - firstLoud_ + 1 >= limits_.maxSpeechFrames) {
    d.event = EndPointEvent::kMaxSpeech;
  } else if (limits_.noInputFrames > 0 && !started_ && at + 1 >= limits_.noInputFrames) {
    // at counts from 0, so a limit of 50 fires when at is 49.
    d.event = EndPointEvent::kNoInput;
  }
  return d;
}

}  // namespace vek
