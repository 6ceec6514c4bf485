// The per-frame speech/non-speech judgement of the vad end-pointer. Three measures of a frame:
// - its level over the line's noise. The noise is a lower-quartile tracker bounded by minimum
//   statistics over the last two seconds, so stationary noise of any level becomes the floor
//   and the caller, who only adds frames above it, cannot pull it up; the noise's spread (from
//   the frames under the quartile) scales every margin;
// - its periodicity: the peak of the normalised autocorrelation at voice pitch lags (80-400 Hz)
//   on the frame decimated to 4 kHz; a voice's harmonics give a high peak, noise does not;
// - the echo gate: while a prompt plays (and for its echo's tail) a frame must be louder than the
//   loudest reference frame of the last 320 ms less the line's echo loss, learned as it plays.
// A voiced frame needs a small margin over the noise, any other a large one; speech under way
// continues on smaller margins, and on a line whose noise comes and goes (babble) only within
// 18 dB of the caller's own recent peak. Frames neither speech nor clearly noise are "weak".
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#include "endpoint/endpoint.h"

namespace vek {

struct FrameMeasures {
  double rms = 0;
  double db = -120;        // dBFS
  double snrDb = 0;        // over the learned noise
  double periodicity = 0;  // 0..1
  bool echoGated = false;  // too quiet to be more than the prompt's echo
  bool speech = false;
  bool weak = false;  // not speech, but not clearly noise either (a faint tail of a word)
};

class SpeechDetector {
 public:
  explicit SpeechDetector(const EndPointSettings& settings);

  // Judges `frame` (8 kHz samples, normally 160); `reference` is the announcement playing during
  // it (may be empty).
  // `inSpeech`: an utterance (or a candidate onset) is under way, and a weaker frame continues it.
  FrameMeasures Judge(std::span<const int16_t> frame, std::span<const int16_t> reference,
                      bool inSpeech = false);

  double NoiseDb() const { return noiseDb_; }
  double NoiseSpreadDb() const { return std::sqrt(noiseVar_); }

 private:
  static constexpr int kHistory = 50;  // decimated samples kept: the longest pitch lag
  static constexpr int kBlocks = 4;    // minimum-statistics blocks of kBlockFrames
  static constexpr int kBlockFrames = 25;
  static constexpr int kRefFrames = 16;  // echo reference history, 320 ms

  double Periodicity(std::span<const int16_t> frame);
  void LearnNoise(double db);

  double marginDb_;
  int64_t frames_ = 0;
  // Noise: its mean and spread, from the lower quartile of the frames near the recent minimum.
  double noiseDb_ = -120;
  double noiseVar_ = 1;
  double quartileDb_ = -120;
  double lowDev_ = 0.3;
  std::array<double, kBlocks> blockMin_{};
  double curMin_ = 0;
  int blockAt_ = 0;
  int blockCount_ = 0;
  double minDb_ = 0;
  // Pitch: the last decimated samples of the previous frame.
  std::array<float, kHistory> history_{};
  // Echo: the reference's level (dBFS) over the last frames, and frames since it last played.
  std::array<double, kRefFrames> refDb_{};
  int refAt_ = 0;
  double talkerDb_ = -120;  // the caller's recent peak level, while speech is under way
  double echoLossDb_ = 18;  // learned; starts where a real line's echo usually is
};

}  // namespace vek
