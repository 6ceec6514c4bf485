// The energy rule, byte for byte the capture's historic end of speech: a frame is loud when its
// RMS is above 200; the 15th quiet frame in a row ends an utterance once 15 loud frames have been
// heard since Reset; quiet frames are kept while fewer than 15 came in a row. An utterance whose
// overall energy is below 200 is empty.
#pragma once

#include "endpoint/endpoint.h"

namespace vek {

inline constexpr double kEnergyLoudAbove = 200;
inline constexpr int64_t kEnergyRunFrames = 15;

class EnergyEndPointer final : public EndPointer {
 public:
  using EndPointer::Reset;
  FrameDecision OnFrame(std::span<const int16_t> frame, const FrameInfo& info) override;
  void Reset(const TurnLimits& limits) override;
  EndPointCounts Counts() const override { return {silencenum_, validnum_}; }
  bool UtteranceIsEmpty(double utteranceRms) const override {
    return utteranceRms < kEnergyLoudAbove;
  }

 private:
  TurnLimits limits_;
  int64_t silencenum_ = 0;  // quiet frames in a row
  int64_t validnum_ = 0;    // loud frames since Reset
  int64_t frames_ = 0;      // frames heard since Reset
  int64_t firstLoud_ = -1;  // frame index of the first loud frame, -1 before
  bool started_ = false;    // kSpeechStart raised
};

}  // namespace vek
