// The per-frame speech/non-speech judgement of the vad end-pointer. Three measures of a frame:
// - its level over the line's noise. The noise is a lower-quartile tracker bounded by minimum
//   statistics over the last two seconds, so stationary noise of any level becomes the floor
//   and the caller, who only adds frames above it, cannot pull it up; the noise's spread (from
//   the frames under the quartile) scales every margin;
// - its periodicity: the peak of the normalised autocorrelation at voice pitch lags (80-400 Hz)
//   on the frame decimated to 4 kHz; a voice's harmonics give a high peak, noise does not;
// - the echo gate: while a prompt plays (and for its echo's tail) a frame must be louder than the
//   echo expected from the reference at the echo's delay less its loss, both learned per lag of
//   the reference (the lag whose lower tenth of line-under-reference is highest is the echo's).
// A voiced frame needs a small margin over the noise, any other a large one; speech under way
// continues on smaller margins, and on a line whose noise comes and goes (babble) only within
// 18 dB of the caller's own recent peak, and on any line only within 20 dB of the caller's mean
// level; on a stationary line it also continues on the level below or above 1 kHz alone. Frames
// neither speech nor clearly noise are "weak".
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

// The noise level of one measure (a frame's level in dB), from minimum statistics over the last
// two seconds bounding a lower-quartile tracker: stationary noise of any level becomes the floor,
// and a caller, who only adds frames above it, cannot pull it up.
class NoiseTracker {
 public:
  void Learn(double db);
  double Db() const { return noiseDb_; }
  double Var() const { return noiseVar_; }

 private:
  static constexpr int kBlocks = 4;  // minimum-statistics blocks of kBlockFrames
  static constexpr int kBlockFrames = 25;
  int64_t frames_ = 0;
  double noiseDb_ = -120;
  double noiseVar_ = 1;
  double quartileDb_ = -120;
  double lowDev_ = 0.3;
  int64_t below_ = 0;  // frames seen under the quartile
  std::array<double, kBlocks> blockMin_{};
  double curMin_ = 0;
  int blockAt_ = 0;
  int blockCount_ = 0;
  double minDb_ = 0;
};

class SpeechDetector {
 public:
  explicit SpeechDetector(const EndPointSettings& settings);

  // Judges `frame` (8 kHz samples, normally 160); `reference` is the announcement playing during
  // it (may be empty).
  // `inSpeech`: an utterance (or a candidate onset) is under way, and a weaker frame continues it.
  FrameMeasures Judge(std::span<const int16_t> frame, std::span<const int16_t> reference,
                      bool inSpeech = false);

  double NoiseDb() const { return noise_.Db(); }
  double NoiseSpreadDb() const { return std::sqrt(noise_.Var()); }
  double NoisePeriodicity() const { return noisePeriodicity_; }

 private:
  static constexpr int kHistory = 50;    // decimated samples kept: the longest pitch lag
  static constexpr int kRefFrames = 16;  // echo reference history, 320 ms

  double Periodicity(std::span<const int16_t> frame);
  // The frame's level (dBFS) below and above 1 kHz.
  std::array<double, 2> BandDb(std::span<const int16_t> frame);

  double marginDb_;
  int64_t frames_ = 0;
  NoiseTracker noise_;
  std::array<NoiseTracker, 2> bandNoise_;  // below and above 1 kHz
  std::array<double, 2> bandZ_{};          // the band filter's state
  // Pitch: the last decimated samples of the previous frame.
  std::array<float, kHistory> history_{};
  // Echo: the reference's level (dBFS) over the last frames, and frames since it last played.
  std::array<double, kRefFrames> refDb_{};
  int refAt_ = 0;
  double talkerDb_ = -120;  // the caller's recent peak level, while speech is under way
  // Per lag (frames) of the reference: the lower tenth of the line's level under it (dB).
  std::array<double, kRefFrames> echoUnderDb_{};
  double talkerSumDb_ = 0;  // this utterance's speech frames: their levels (dBFS) summed
  int talkerFrames_ = 0;
  double noisePeriodicity_ = 0.3;  // the upper fifth of the noise's own periodicity
};

}  // namespace vek
