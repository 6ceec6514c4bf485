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
constexpr double kMaxEchoLossDb = 60;
constexpr double kEchoStepDb = 0.05;  // the echo bound's step up (nine of them down)
constexpr double kEchoMarginDb = 6;
constexpr double kNoisePeriodicStep = 0.005;  // the noise's periodicity: down (four of them up)
constexpr double kOverNoisePeriodic = 0.15;   // speech under way: this much above the noise's
constexpr double kOverNoisePeriodicFaint = 0.1;
constexpr double kBusySpreadDb = 2;      // a noise spread this wide is not stationary
constexpr double kTalkerRangeDb = 18;    // below the caller's recent peak: the room, not the caller
constexpr double kTalkerDecayDb = 0.05;  // per frame: the peak follows a caller who grows quieter
constexpr double kBelowTalkerDb = 20;    // under the caller's mean level: no longer the voice
constexpr int kTalkerFramesNeeded = 5;

}  // namespace

SpeechDetector::SpeechDetector(const EndPointSettings& settings) : marginDb_(settings.marginDb) {
  refDb_.fill(-120);
  echoUnderDb_.fill(-kEchoLossDb);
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

void NoiseTracker::Learn(double db) {
  ++frames_;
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
    // The spread: the plain mean of the first frames under the quartile, then forgetting slowly
    // (a line's first second says little about a babble's spread; a fixed fast rate forgot it).
    if (db < quartileDb_) {
      ++below_;
      lowDev_ += std::max(0.02, 1.0 / static_cast<double>(below_)) * ((quartileDb_ - db) - lowDev_);
    }
  }
  quartileDb_ = std::clamp(quartileDb_, minDb_, minDb_ + 6);
  noiseVar_ = std::pow(lowDev_ / 0.597, 2);  // a normal's quartile: 0.597 sigma below on average
  noiseDb_ = quartileDb_ + 0.674 * std::sqrt(noiseVar_);  // the quartile is 0.674 sigma down
}

std::array<double, 2> SpeechDetector::BandDb(std::span<const int16_t> frame) {
  // Second-order Butterworth low-pass at 1 kHz (8 kHz rate); the high band is what it leaves.
  constexpr double b0 = 0.09763107, b1 = 0.19526215, b2 = 0.09763107;
  constexpr double a1 = -0.94280904, a2 = 0.33333333;
  double z1 = bandZ_[0], z2 = bandZ_[1], lo = 0, hi = 0;
  for (int16_t v : frame) {
    const double x = v;
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    lo += y * y;
    hi += (x - y) * (x - y);
  }
  bandZ_ = {z1, z2};
  const double n = static_cast<double>(std::max<std::size_t>(1, frame.size()));
  return {Dbfs(std::sqrt(lo / n)), Dbfs(std::sqrt(hi / n))};
}

FrameMeasures SpeechDetector::Judge(std::span<const int16_t> frame,
                                    std::span<const int16_t> reference, bool inSpeech) {
  FrameMeasures m;
  ++frames_;
  m.rms = RMS(frame);
  m.db = Dbfs(m.rms);
  noise_.Learn(m.db);
  m.snrDb = m.db - noise_.Db();
  m.periodicity = Periodicity(frame);

  // The echo bound. Per lag of the reference (0-300 ms), the line's level under it is tracked at
  // its lower tenth: at the echo's own lag the line never falls much below the reference less
  // the echo's loss (the echo is there, and the caller and the noise only add to it), at other
  // lags it often does. The lag where that bound is highest is the echo's delay; the echo expected
  // now is the reference there (and a frame either side) less its loss.
  refDb_[refAt_] = reference.empty() ? -120 : Dbfs(RMS(reference));
  refAt_ = (refAt_ + 1) % kRefFrames;
  int echoLag = 0;
  for (int d = 0; d < kRefFrames; ++d) {
    const double ref = refDb_[(refAt_ + kRefFrames - 1 - d) % kRefFrames];
    if (ref > kQuietestDb) {
      // The lower tenth: down nine steps for one up.
      echoUnderDb_[d] += m.db - ref > echoUnderDb_[d] ? kEchoStepDb : -9 * kEchoStepDb;
      echoUnderDb_[d] = std::clamp(echoUnderDb_[d], -kMaxEchoLossDb, -kEchoLossDb);
    }
    if (echoUnderDb_[d] > echoUnderDb_[echoLag]) echoLag = d;
  }
  double echoDb = -120;
  for (int d = std::max(0, echoLag - 1); d <= std::min(kRefFrames - 1, echoLag + 1); ++d)
    echoDb = std::max(echoDb, refDb_[(refAt_ + kRefFrames - 1 - d) % kRefFrames] + echoUnderDb_[d]);
  m.echoGated = echoDb > -100 && m.db < echoDb + kEchoMarginDb;

  const double spread = std::clamp(std::sqrt(noise_.Var()), 0.5, 6.0);
  // Hysteresis: once speech is under way, a weaker frame carries it on.
  const double voicedMargin =
      inSpeech ? std::max(1.5, 2.5 * spread - 2) : std::max(3.0, 2.5 * spread + 1);
  const double anyMargin =
      inSpeech ? std::max(2.5, 3 * spread + 1) : std::max(marginDb_, 3 * spread + 5);
  // How periodic the line's noise itself is (the upper fifth of the periodicity of the frames
  // near the noise level): a narrow-band noise, a low rumble above all, correlates at pitch lags
  // too. On a stationary line speech under way continues on periodicity only well above the
  // noise's, and a faint frame must be more periodic than the noise; on a busy line (babble) the
  // noise's periodicity is other voices' and is not used.
  if (m.snrDb < std::max(1.0, spread)) {
    noisePeriodicity_ +=
        m.periodicity > noisePeriodicity_ ? 4 * kNoisePeriodicStep : -kNoisePeriodicStep;
    noisePeriodicity_ = std::clamp(noisePeriodicity_, 0.0, 0.9);
  }
  const double learned = spread <= kBusySpreadDb ? noisePeriodicity_ : 0;
  const double periodic =
      inSpeech ? std::max(kPeriodic - 0.1, learned + kOverNoisePeriodic) : kPeriodic;
  const double faintPeriodic = std::max(0.3, learned + kOverNoisePeriodicFaint);
  m.speech = m.db > kQuietestDb && !m.echoGated &&
             ((m.periodicity > periodic && m.snrDb > voicedMargin) || m.snrDb > anyMargin);
  // Speech under way on a stationary line also continues on one band alone (below or above
  // 1 kHz, each with its own noise) by the margin the whole band needs: a rumble hides a voice's
  // upper harmonics less than its whole level, a hiss its lower ones.
  const std::array<double, 2> band = BandDb(frame);
  for (int b = 0; b < 2; ++b) {
    bandNoise_[b].Learn(band[b]);
    const double bandSnr = band[b] - bandNoise_[b].Db();
    const double bandSpread = std::clamp(std::sqrt(bandNoise_[b].Var()), 0.5, 6.0);
    if (inSpeech && !m.speech && spread <= kBusySpreadDb && m.db > kQuietestDb && !m.echoGated &&
        bandSnr > std::max(2.5, 3 * bandSpread + 1))
      m.speech = true;
  }
  // On a line whose noise comes and goes (babble: other voices), speech under way continues only
  // within kTalkerRangeDb of this caller's own recent peak: the room is quieter than the caller.
  if (!inSpeech) {
    talkerDb_ = m.db;
  } else {
    talkerDb_ = std::max(talkerDb_ - kTalkerDecayDb, m.speech ? m.db : -120.0);
    if (m.speech && spread > kBusySpreadDb && m.db < talkerDb_ - kTalkerRangeDb) m.speech = false;
  }
  m.weak =
      !m.speech && m.db > kQuietestDb && !m.echoGated &&
      (m.snrDb > std::max(0.5, 0.5 * spread) || (m.periodicity > faintPeriodic && m.snrDb > -1));
  // Speech under way ends where the line falls more than kBelowTalkerDb under this caller's
  // level in the utterance so far (the mean of its speech frames): what is left is the tail of a
  // breath or the room, not the voice (the activity threshold of speech-level measurement sits
  // 15.9 dB under the active level).
  if (!inSpeech) {
    talkerSumDb_ = 0;
    talkerFrames_ = 0;
  }
  if (m.speech) {
    talkerSumDb_ += m.db;
    ++talkerFrames_;
  }
  if (inSpeech && talkerFrames_ >= kTalkerFramesNeeded &&
      m.db < talkerSumDb_ / talkerFrames_ - kBelowTalkerDb) {
    m.speech = false;
    m.weak = false;
  }
  return m;
}

}  // namespace vek
