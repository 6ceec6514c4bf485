/*
 * Measures and shapes 16-bit little-endian PCM, and mixes noise and echo into a caller's packets.
 * The level functions share one path: samples are cut into frames, each frame gets an RMS, and one
 * threshold picks the voiced frames, so the speech bounds and the active level agree on what
 * counts as voice. MakeNoise filters seeded random samples and brings them to unit RMS. LineMixer
 * carries its place in the noise loop and the echo ring from one Mix call to the next, so Mix has
 * to run once per packet, in order, for the echo delay to hold.
 */
#include "line_audio.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "audio_file.h"

namespace callsim {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kActiveRangeDb = 30;  // frames this far below the loudest still count as voice
constexpr double kVoiceFloorDbfs = -60;

// The cast through uint16_t restores the sign: bytes FF FF give 0xFFFF, which is -1. The caller
// keeps 2 * i + 1 inside the span.
int16_t SampleAt(std::span<const uint8_t> pcm, std::size_t i) {
  return static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
}

// Clamps before narrowing, so a sum that is too loud flattens at full scale instead of wrapping to
// the other sign: 40000 is stored as 32767.
void PutSample(uint8_t* out, std::size_t i, double v) {
  const auto s = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
  const auto u = static_cast<uint16_t>(s);
  out[2 * i] = static_cast<uint8_t>(u & 0xFF);
  out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
}

// RMS of each whole or partial 20 ms frame.
std::vector<double> FrameRms(std::span<const uint8_t> pcm) {
  // An odd last byte is half a sample and is left out.
  const std::size_t samples = pcm.size() / 2;
  std::vector<double> out;
  for (std::size_t start = 0; start < samples; start += kFrameSamples) {
    const std::size_t n = std::min(kFrameSamples, samples - start);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double s = SampleAt(pcm, start + i);
      sum += s * s;
    }
    // Divides by the frame's own length, so a short last frame is not measured as quieter than it
    // is.
    out.push_back(std::sqrt(sum / static_cast<double>(n)));
  }
  return out;
}

// Frames that count as voice: within the active range of the loudest and above the floor.
double VoicedThreshold(const std::vector<double>& rms) {
  const double loudest = rms.empty() ? 0 : *std::max_element(rms.begin(), rms.end());
  // The floor keeps a nearly silent recording from having its hiss taken for voice. A loudest
  // frame of 8000 gives a threshold of about 253; one of 1000 would give 31.6, so the floor of
  // about 32.8 applies.
  return std::max(loudest * std::pow(10.0, -kActiveRangeDb / 20), DbfsToRms(kVoiceFloorDbfs));
}

// A second-order section (the audio cookbook's Butterworth high- and low-pass, Q 1/sqrt 2).
struct Biquad {
  // The coefficients are stored already divided by a0, which is why Step has no division. The x
  // and y fields hold the last two inputs and outputs, so one instance serves a single stream.
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  static Biquad Make(double hz, bool high) {
    const double w = 2 * std::numbers::pi * hz / kSampleRate;
    const double alpha = std::sin(w) / (2 * std::numbers::sqrt2 / 2);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    const double b1 = high ? -(1 + c) : (1 - c);
    const double b0 = high ? (1 + c) / 2 : (1 - c) / 2;
    return Biquad{b0 / a0, b1 / a0, b0 / a0, -2 * c / a0, (1 - alpha) / a0};
  }
  double Step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace

double RmsToDbfs(double rms) {
  return rms > 0 ? 20 * std::log10(rms / kFullScale) : -std::numeric_limits<double>::infinity();
}

double DbfsToRms(double dbfs) { return kFullScale * std::pow(10.0, dbfs / 20); }

SpeechBounds FindSpeech(std::span<const uint8_t> pcm) {
  const std::vector<double> rms = FrameRms(pcm);
  const double threshold = VoicedThreshold(rms);
  SpeechBounds b;
  bool found = false;
  for (std::size_t f = 0; f < rms.size(); ++f) {
    if (rms[f] < threshold) continue;
    if (!found) b.onset = f * kFrameBytes;
    found = true;
    // Moves on with each voiced frame, so pauses between words stay inside the bounds. The minimum
    // handles a short last frame: in 500 bytes the second frame ends at 500, not 640.
    b.end = std::min((f + 1) * kFrameBytes, pcm.size() / 2 * 2);
  }
  return b;
}

double ActiveLevel(std::span<const uint8_t> pcm) {
  const std::vector<double> rms = FrameRms(pcm);
  const double threshold = VoicedThreshold(rms);
  double sum = 0;
  std::size_t frames = 0;
  for (double r : rms) {
    if (r < threshold) continue;
    sum += r * r;
    ++frames;
  }
  // No frame passes when the recording is empty or wholly below the floor; -inf then tells
  // ScaleToLevel that there is nothing to scale.
  return frames == 0 ? -std::numeric_limits<double>::infinity()
                     : RmsToDbfs(std::sqrt(sum / static_cast<double>(frames)));
}

std::vector<uint8_t> ScaleToLevel(std::span<const uint8_t> pcm, double dbfs) {
  std::vector<uint8_t> out(pcm.begin(), pcm.end());
  const double now = ActiveLevel(pcm);
  if (!std::isfinite(now)) return out;
  // The gain is a ratio of amplitudes, hence 20: from -20 to -40 dBFS it is 0.1.
  const double gain = std::pow(10.0, (dbfs - now) / 20);
  for (std::size_t i = 0; i < pcm.size() / 2; ++i)
    PutSample(out.data(), i, SampleAt(pcm, i) * gain);
  return out;
}

std::vector<float> MakeNoise(NoiseKind kind, double seconds, uint32_t seed) {
  const auto n = static_cast<std::size_t>(seconds * kSampleRate);
  const std::size_t settle = kSampleRate / 2;  // the filters' start is dropped
  std::mt19937 gen(seed);
  std::normal_distribution<double> white(0, 1);
  Biquad high = Biquad::Make(300, true);
  Biquad low = Biquad::Make(3400, false);
  // Pink: the sum of first-order sections that gives -3 dB per octave (P. Kellet's filter);
  // brown: leaky integration of white noise (-6 dB per octave).
  double p[7] = {};
  double brown = 0;
  std::vector<double> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n + settle; ++i) {
    const double w = white(gen);
    double x = w;
    if (kind == NoiseKind::Pink) {
      p[0] = 0.99886 * p[0] + w * 0.0555179;
      p[1] = 0.99332 * p[1] + w * 0.0750759;
      p[2] = 0.96900 * p[2] + w * 0.1538520;
      p[3] = 0.86650 * p[3] + w * 0.3104856;
      p[4] = 0.55000 * p[4] + w * 0.5329522;
      p[5] = -0.7616 * p[5] - w * 0.0168980;
      x = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + w * 0.5362;
      // Set after x is summed, so this term reaches the output one sample later.
      p[6] = w * 0.115926;
    } else if (kind == NoiseKind::Brown) {
      brown = 0.998 * brown + 0.05 * w;
      x = brown;
    }
    const double y = low.Step(high.Step(x));
    if (i >= settle) out.push_back(y);
  }
  double sum = 0;
  for (double v : out) sum += v * v;
  // Measured after the filters, which take away part of the power, so each kind of noise ends at
  // the same RMS.
  const double rms = out.empty() ? 1 : std::sqrt(sum / static_cast<double>(out.size()));
  std::vector<float> norm(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) norm[i] = static_cast<float>(out[i] / rms);
  return norm;
}

// `effects` must not be null. The other initialisers read effects_, so it has to stay the first
// member declared. The offset wraps: 1000 in a 1000-sample loop starts at 0.
LineMixer::LineMixer(std::shared_ptr<const LineEffects> effects, std::size_t offset)
    : effects_(std::move(effects)),
      noiseAt_(effects_->noise.empty() ? 0 : offset % effects_->noise.size()),
      echoLine_(effects_->echoGain > 0 ? effects_->echoDelay + kFrameSamples : 0, 0) {}

void LineMixer::Mix(std::span<const uint8_t> speech, std::span<const uint8_t> played,
                    uint8_t* out) {
  const LineEffects& e = *effects_;
  const std::size_t speechSamples = speech.size() / 2;
  const std::size_t playedSamples = played.size() / 2;
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    double v = i < speechSamples ? SampleAt(speech, i) : 0;
    if (!e.noise.empty()) {
      v += e.noise[noiseAt_];
      noiseAt_ = (noiseAt_ + 1) % e.noise.size();
    }
    if (!echoLine_.empty()) {
      // The ring holds what was played; the sample that comes back now went echoDelay ago.
      const std::size_t size = echoLine_.size();
      echoLine_[echoAt_] = static_cast<int16_t>(i < playedSamples ? SampleAt(played, i) : 0);
      // Adding size first keeps the unsigned subtraction from going below zero. With a delay of
      // 240 the ring has 400 slots: at slot 0 this reads slot 160, still zero, and at slot 240 it
      // reads slot 0, the first sample played.
      const std::size_t back = (echoAt_ + size - e.echoDelay) % size;
      v += e.echoGain * echoLine_[back];
      echoAt_ = (echoAt_ + 1) % size;
    }
    PutSample(out, i, v);
  }
}

}  // namespace callsim
