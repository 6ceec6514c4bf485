#include "webrtc_judge.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstring>

#include "endpoint/rms.h"

namespace vek::bench {

VadEndPointer::FrameJudge WebRtcJudge(int likelihood) {
  std::shared_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->voice_detection()->Enable(true);
  apm->voice_detection()->set_likelihood(
      static_cast<webrtc::VoiceDetection::Likelihood>(likelihood));
  apm->voice_detection()->set_frame_size_ms(10);
  return [apm](std::span<const int16_t> frame, std::span<const int16_t>, bool) {
    FrameMeasures m;
    m.rms = RMS(frame);
    bool voice = false;
    // AudioProcessing takes 10-ms frames: the packet is two of them; speech in either counts.
    for (std::size_t at = 0; at + 80 <= frame.size(); at += 80) {
      webrtc::AudioFrame f;
      f.sample_rate_hz_ = 8000;
      f.num_channels_ = 1;
      f.samples_per_channel_ = 80;
      std::memcpy(f.data_, frame.data() + at, 80 * sizeof(int16_t));
      apm->ProcessStream(&f);
      voice = voice || apm->voice_detection()->stream_has_voice();
    }
    m.speech = voice;
    // No level over the noise: the state machine keeps its plain `silence` hangover.
    m.snrDb = 100;
    return m;
  };
}

}  // namespace vek::bench
