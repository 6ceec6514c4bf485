// The per-frame speech/non-speech judgement of the vad end-pointer, with what it learns about the
// line (its noise floor) and about the prompt playing on it (the echo reference).
#pragma once

#include <cstdint>
#include <span>

#include "endpoint.h"

namespace vek {

class SpeechDetector {
 public:
  explicit SpeechDetector(const EndPointSettings& settings);

  // Whether `frame` carries the caller's voice; `*rms` gets the frame's energy. `reference` is
  // the announcement playing during the frame (may be empty).
  bool IsSpeech(std::span<const int16_t> frame, std::span<const int16_t> reference, double* rms);

  double NoiseFloorDb() const { return floorDb_; }

 private:
  double marginDb_;
  double floorDb_ = -70;  // the learned noise level, dBFS
  int64_t frames_ = 0;
};

}  // namespace vek
