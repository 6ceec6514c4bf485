#include "endpoint/speech_detector.h"

#include <algorithm>
#include <cmath>

#include "endpoint/rms.h"

namespace vek {

namespace {

double Dbfs(double rms) { return 20 * std::log10(std::max(rms, 0.5) / 32768.0); }

constexpr double kQuietestDb = -62;  // nothing below this is speech (soft voice: about -50)
constexpr double kPeriodic = 0.5;    // a voiced frame's autocorrelation peak
constexpr double kEchoLossDb = 18;   // an echo is at least this far below its prompt
constexpr double kEchoMarginDb = 6;
constexpr double kBusySpreadDb = 2;      // a noise spread this wide is not stationary
constexpr double kTalkerRangeDb = 18;    // below the caller's recent peak: the room, not the caller
constexpr double kTalkerDecayDb = 0.05;  // per frame: the peak follows a caller who grows quieter

}  // namespace

SpeechDetector::SpeechDetector(const EndPointSettings& settings) : marginDb_(settings.marginDb) {
  refDb_.fill(-120);
}

double SpeechDetector::Periodicity(std::span<const int16_t> frame) {
  // Decimate to 4 kHz (pairs summed: a gentle low-pass), after the previous frame's tail.
  constexpr int kMax = 160 / 2;
  const int n = std::min<int>(kMax, static_cast<int>(frame.size()) / 2);
  std::array<float, kHistory + kMax> x{};
  std::copy(history_.begin(), history_.end(), x.begin());
  for (int i = 0; i < n; ++i)
    x[kHistory + i] = static_cast<float>(frame[2 * i]) + static_cast<float>(frame[2 * i + 1]);
  // Prefix sums of squares give every lag's energy in O(1).
  std::array<double, kHistory + kMax + 1> sq{};
  for (int i = 0; i < kHistory + n; ++i) sq[i + 1] = sq[i] + double(x[i]) * x[i];
  const double e0 = sq[kHistory + n] - sq[kHistory];
  double best = 0;
  if (e0 > 0) {
    const float* cur = x.data() + kHistory;
    for (int lag = 10; lag <= kHistory; ++lag) {
      const float* past = cur - lag;
      float a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      int i = 0;
      for (; i + 4 <= n; i += 4) {
        a0 += cur[i] * past[i];
        a1 += cur[i + 1] * past[i + 1];
        a2 += cur[i + 2] * past[i + 2];
        a3 += cur[i + 3] * past[i + 3];
      }
      for (; i < n; ++i) a0 += cur[i] * past[i];
      const double el = sq[kHistory + n - lag] - sq[kHistory - lag];
      if (el <= 0) continue;
      best = std::max(best, double(a0 + a1 + a2 + a3) / std::sqrt(e0 * el));
    }
  }
  if (n == kMax) std::copy(x.begin() + n, x.begin() + n + kHistory, history_.begin());
  return best;
}

void SpeechDetector::LearnNoise(double db) {
  // Minimum statistics: the smallest frame level of each half-second block, over four blocks.
  if (frames_ == 1) {
    blockMin_.fill(db);
    curMin_ = db;
  }
  curMin_ = std::min(curMin_, db);
  if (++blockCount_ == kBlockFrames) {
    blockMin_[blockAt_] = curMin_;
    blockAt_ = (blockAt_ + 1) % kBlocks;
    blockCount_ = 0;
    curMin_ = db;
  }
  minDb_ = std::min(curMin_, *std::min_element(blockMin_.begin(), blockMin_.end()));
  // The noise's lower quartile, tracked by small steps (down three times as fast as up, which
  // settles where a quarter of the frames are below), and its spread from how far the frames
  // below it fall. Speech only ever adds frames above, so neither is pulled up by the caller.
  if (frames_ == 1) {
    quartileDb_ = db;
    lowDev_ = 0.3;
  }
  if (db < minDb_ + 10) {
    const double boost = frames_ < 25 ? 5 : 1;
    quartileDb_ += db > quartileDb_ ? 0.02 * boost : -0.06 * boost;
    if (db < quartileDb_) lowDev_ += (frames_ < 25 ? 0.2 : 0.02) * ((quartileDb_ - db) - lowDev_);
  }
  quartileDb_ = std::clamp(quartileDb_, minDb_, minDb_ + 6);
  noiseVar_ = std::pow(lowDev_ / 0.597, 2);  // a normal's quartile: 0.597 sigma below on average
  noiseDb_ = quartileDb_ + 0.674 * std::sqrt(noiseVar_);  // the quartile is 0.674 sigma down
}

FrameMeasures SpeechDetector::Judge(std::span<const int16_t> frame,
                                    std::span<const int16_t> reference, bool inSpeech) {
  FrameMeasures m;
  ++frames_;
  m.rms = RMS(frame);
  m.db = Dbfs(m.rms);
  LearnNoise(m.db);
  m.snrDb = m.db - noiseDb_;
  m.periodicity = Periodicity(frame);

  // The echo bound: the loudest reference of the last 320 ms, less the echo's loss.
  refDb_[refAt_] = reference.empty() ? -120 : Dbfs(RMS(reference));
  refAt_ = (refAt_ + 1) % kRefFrames;
  const double refMax = *std::max_element(refDb_.begin(), refDb_.end());
  m.echoGated = refMax > -100 && m.db < refMax - echoLossDb_ + kEchoMarginDb;

  const double spread = std::clamp(std::sqrt(noiseVar_), 0.5, 6.0);
  // Hysteresis: once speech is under way, a weaker frame carries it on.
  const double voicedMargin =
      inSpeech ? std::max(1.5, 2.5 * spread - 2) : std::max(3.0, 2.5 * spread + 1);
  const double anyMargin =
      inSpeech ? std::max(2.5, 3 * spread + 1) : std::max(marginDb_, 3 * spread + 5);
  const double periodic = inSpeech ? kPeriodic - 0.1 : kPeriodic;
  m.speech = m.db > kQuietestDb && !m.echoGated &&
             ((m.periodicity > periodic && m.snrDb > voicedMargin) || m.snrDb > anyMargin);
  // On a line whose noise comes and goes (babble: other voices), speech under way continues only
  // within kTalkerRangeDb of this caller's own recent peak: the room is quieter than the caller.
  if (!inSpeech) {
    talkerDb_ = m.db;
  } else {
    talkerDb_ = std::max(talkerDb_ - kTalkerDecayDb, m.speech ? m.db : -120.0);
    if (m.speech && spread > kBusySpreadDb && m.db < talkerDb_ - kTalkerRangeDb) m.speech = false;
  }
  // The line's echo loss, learned while the prompt plays and the frame is not the caller: the
  // tenth percentile of how far below the recent reference the line is (its loudest echo).
  if (refMax > -100 && !m.speech && m.snrDb > 3) {
    echoLossDb_ += refMax - m.db > echoLossDb_ ? 0.01 : -0.09;
    echoLossDb_ = std::clamp(echoLossDb_, kEchoLossDb, 40.0);
  }
  m.weak = !m.speech && m.db > kQuietestDb && !m.echoGated &&
           (m.snrDb > std::max(0.5, 0.5 * spread) || (m.periodicity > 0.3 && m.snrDb > -1));
  return m;
}

}  // namespace vek
