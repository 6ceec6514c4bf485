#include "speech_detector.h"

#include <algorithm>
#include <cmath>

#include "rms.h"

namespace vek {

namespace {

double Dbfs(double rms) { return 20 * std::log10(std::max(rms, 1e-3) / 32768.0); }

}  // namespace

SpeechDetector::SpeechDetector(const EndPointSettings& settings) : marginDb_(settings.marginDb) {}

bool SpeechDetector::IsSpeech(std::span<const int16_t> frame, std::span<const int16_t> reference,
                              double* rms) {
  (void)reference;
  const double e = RMS(frame);
  *rms = e;
  const double db = Dbfs(e);
  ++frames_;
  // The floor falls at once to a quieter frame and rises slowly (about 3 dB a second), so that
  // stationary noise becomes the floor and speech, which comes and goes, does not.
  if (db < floorDb_) {
    floorDb_ += 0.5 * (db - floorDb_);
  } else {
    floorDb_ += std::min(db - floorDb_, 0.06);
  }
  return db > floorDb_ + marginDb_ && db > -55;
}

}  // namespace vek
