// WebRTC's voice activity detector (Debian's libwebrtc-audio-processing, through
// AudioProcessing's voice detection) as the per-frame judgement of the vad end-pointer's state
// machine, so that the bench compares detectors with the same onset, pre-roll and hangover.
#pragma once

#include <memory>

#include "endpoint/vad_endpointer.h"

namespace vek::bench {

// `likelihood` 0-3: very low (WebRTC's mode 3, the most aggressive) to high (mode 0).
VadEndPointer::FrameJudge WebRtcJudge(int likelihood);

}  // namespace vek::bench
