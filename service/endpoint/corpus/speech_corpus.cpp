/*
 * Turns recorded speech into simulated telephone calls with known speech positions. Each file is
 * read, resampled to 8 kHz, band-limited, labelled and scaled to an active level of 1.0, once per
 * process; babble noise and the call builder both draw on that list. The builder lays speech and
 * prompts on a frame grid, then mixes them with noise, a faint floor and the delayed prompt into
 * 16-bit samples. Because recordings and noise both sit near RMS 1.0, a wanted level is one
 * multiplication.
 */
#include "endpoint/corpus/speech_corpus.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vek::corpus {

namespace {

// xorshift64*: the same numbers on every machine.
struct Rng {
  uint64_t s;
  // A xorshift state of zero would stay zero. It cannot arise here: the seed term stays below
  // 2^45, far under the constant it is XORed with.
  explicit Rng(uint32_t seed)
      : s(0x9E3779B97F4A7C15ULL ^ (static_cast<uint64_t>(seed) * 7919 + 1)) {}
  uint64_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }
  // The top 53 bits times 2^-53, which gives a double in [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Gauss() {
    // Box-Muller transform. Uniform() can return 0, so the lower bound keeps the logarithm finite.
    double u1 = std::max(Uniform(), 1e-12), u2 = Uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
  }
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  // A file that cannot be opened gives an empty vector, which Recordings() later skips as too
  // short.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// 16-bit mono at 16 kHz: a WAV's data chunk, or a headerless file.
std::vector<float> Read16k(const std::string& path) {
  std::vector<uint8_t> b = ReadAll(path);
  std::size_t at = 0, end = b.size();
  if (b.size() > 12 && std::memcmp(b.data(), "RIFF", 4) == 0) {
    std::size_t p = 12;
    // Chunks follow the 12-byte RIFF header, each with an 8-byte header and a body padded to an
    // even length: a 5-byte body moves p on by 14.
    while (p + 8 <= b.size()) {
      uint32_t len = b[p + 4] | (b[p + 5] << 8) | (b[p + 6] << 16) | (uint32_t(b[p + 7]) << 24);
      if (std::memcmp(b.data() + p, "data", 4) == 0) {
        at = p + 8;
        // A length field larger than the file is cut to the bytes that are there.
        end = std::min(b.size(), at + len);
        break;
      }
      p += 8 + len + (len & 1);
    }
  }
  std::vector<float> out;
  // Little-endian samples; an odd byte at the end is dropped.
  for (std::size_t i = at; i + 1 < end; i += 2)
    out.push_back(static_cast<float>(static_cast<int16_t>(b[i] | (b[i + 1] << 8))));
  return out;
}

std::vector<float> To8k(const std::vector<float>& in) {
  // Half the input plus some slack; the resampler reports the real count in done, and the resize
  // below trims to it.
  std::vector<float> out(in.size() / 2 + 16);
  std::size_t done = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  soxr_oneshot(16000, 8000, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io,
               &q, nullptr);
  out.resize(done);
  return out;
}

struct Biquad {
  double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
  // z1 and z2 carry the filter's memory from sample to sample, so an instance serves one signal,
  // fed in order.
  float Run(float x) {
    double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return static_cast<float>(y);
  }
};

// Second-order high-pass or low-pass section at f Hz. All coefficients are divided by a0, so Run
// needs no division.
Biquad Make(bool high, double f, double q) {
  double w = 2 * M_PI * f / kRate, c = std::cos(w), al = std::sin(w) / (2 * q);
  double a0 = 1 + al;
  Biquad b{};
  if (high) {
    b.b0 = (1 + c) / 2 / a0;
    b.b1 = -(1 + c) / a0;
  } else {
    b.b0 = (1 - c) / 2 / a0;
    b.b1 = (1 - c) / a0;
  }
  b.b2 = b.b0;
  b.a1 = -2 * c / a0;
  b.a2 = (1 - al) / a0;
  return b;
}

// Frame f must lie wholly inside x; there is no bounds check.
double FrameRms(const std::vector<float>& x, int64_t f) {
  double s = 0;
  for (int i = 0; i < kFrame; ++i) s += double(x[f * kFrame + i]) * x[f * kFrame + i];
  return std::sqrt(s / kFrame);
}

void Normalise(std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  double r = std::sqrt(s / std::max<std::size_t>(1, x.size()));
  // An all-zero signal is left as it is rather than divided by zero.
  if (r > 0)
    for (float& v : x) v = static_cast<float>(v / r);
}

Recording Label(std::string name, std::vector<float> pcm) {
  BandLimit(pcm);
  Recording r;
  r.name = std::move(name);
  const int64_t frames = static_cast<int64_t>(pcm.size()) / kFrame;
  // Cuts the trailing partial frame, so every frame index below covers 160 real samples.
  pcm.resize(frames * kFrame);
  std::vector<double> db(frames);
  // The small offset keeps digital silence finite, at -180 dB.
  for (int64_t f = 0; f < frames; ++f) db[f] = 20 * std::log10(FrameRms(pcm, f) + 1e-9);
  // The active level: the energy of the frames within 40 dB of the loudest.
  const double peak = *std::max_element(db.begin(), db.end());
  double sum = 0;
  int64_t active = 0;
  for (int64_t f = 0; f < frames; ++f) {
    if (db[f] > peak - 40) {
      const double e = FrameRms(pcm, f);
      sum += e * e;
      ++active;
    }
  }
  const double level = std::sqrt(sum / std::max<int64_t>(1, active));
  for (float& v : pcm) v = static_cast<float>(v / level);
  // db was measured before pcm was rescaled, so the threshold is built from the original level
  // too.
  const double threshold = 20 * std::log10(level) - kSpeechBelowActiveDb;
  int64_t run = 0;
  for (int64_t f = 0; f < frames; ++f) {
    if (db[f] <= threshold) {
      ++run;
      continue;
    }
    // A pause of 14 quiet frames is bridged and the utterance goes on; 15 open a new one. Silence
    // before the first speech is not counted as a pause.
    if (r.utterances.empty() || run >= kUtterancePauseFrames) {
      // Starts one frame long. Spans that never grow past five frames (100 ms) are removed after
      // the loop.
      r.utterances.push_back({f, f});
    } else {
      r.longestPauseFrames = std::max(r.longestPauseFrames, run);
      r.utterances.back().lastFrame = f;
    }
    run = 0;
  }
  // A lone blip (a click, a breath) is no utterance.
  std::erase_if(r.utterances, [](const Span& u) { return u.lastFrame - u.firstFrame < 5; });
  r.pcm = std::move(pcm);
  return r;
}

int16_t Clip(double v) {
  return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

}  // namespace

std::string SpeechDataDir() {
  const char* env = std::getenv("VEK_SPEECH_DATA");
  // A variable that is set but empty counts as unset.
  return env && *env ? env : "/usr/share/pocketsphinx/test/data";
}

const std::vector<Recording>& Recordings() {
  // Built on the first call and kept for the life of the process, so a later change of
  // VEK_SPEECH_DATA has no effect.
  static const std::vector<Recording> kAll = [] {
    static const char* const files[] = {"cards/001.wav",
                                        "cards/002.wav",
                                        "cards/003.wav",
                                        "cards/004.wav",
                                        "cards/005.wav",
                                        "librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
                                        "librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
                                        "librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
                                        "librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
                                        "librivox/sense_and_sensibility_01_austen_64kb-0930.wav",
                                        "goforward.raw",
                                        "numbers.raw",
                                        "something.raw",
                                        "tidigits/dhd.2934z.raw"};
    std::vector<Recording> out;
    for (const char* f : files) {
      std::vector<float> in = Read16k(SpeechDataDir() + "/" + f);
      // Under one second at 16 kHz, which also covers missing files. Skipping one shifts the
      // indices of those after it.
      if (in.size() < 16000) continue;
      out.push_back(Label(f, To8k(in)));
    }
    return out;
  }();
  return kAll;
}

const char* NoiseName(Noise noise) {
  switch (noise) {
    case Noise::kNone:
      return "none";
    case Noise::kWhite:
      return "white";
    case Noise::kPink:
      return "pink";
    case Noise::kBrown:
      return "brown";
    case Noise::kBabble:
      return "babble";
  }
  return "?";
}

void BandLimit(std::vector<float>& pcm) {
  // Two sections with these Q values in series form one fourth-order Butterworth slope. The
  // filters start from zero on each call, so buffers do not affect each other.
  Biquad f[] = {Make(true, 300, 0.5412), Make(true, 300, 1.3066), Make(false, 3400, 0.5412),
                Make(false, 3400, 1.3066)};
  for (float& v : pcm)
    for (Biquad& b : f) v = b.Run(v);
}

std::vector<float> MakeNoise(Noise noise, std::size_t samples, uint32_t seed) {
  std::vector<float> x(samples, 0.0f);
  Rng rng(seed);
  switch (noise) {
    case Noise::kNone:
      return x;
    case Noise::kWhite:
      for (float& v : x) v = static_cast<float>(rng.Gauss());
      break;
    case Noise::kPink: {  // Paul Kellet's filter
      double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
      for (float& v : x) {
        double w = rng.Gauss();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        // Set after the sum, so that b6 adds the previous white sample, not the current one.
        b6 = w * 0.115926;
      }
      break;
    }
    case Noise::kBrown: {
      double y = 0;
      for (float& v : x) {
        // A leaky running sum: the 0.995 keeps the random walk bounded, at an RMS of about 10
        // before normalising.
        y = 0.995 * y + rng.Gauss();
        v = static_cast<float>(y);
      }
      break;
    }
    case Noise::kBabble: {  // six talkers at once, each looping from its own offset
      const auto& recs = Recordings();
      // Without recordings the modulo below would divide by zero; the result is silence instead.
      if (recs.empty()) return x;
      for (int t = 0; t < 6; ++t) {
        // With all 14 recordings, steps of 5 pick six different ones: seed 1234 gives 2, 7, 12, 3,
        // 8 and 13.
        const Recording& r = recs[(seed + t * 5) % recs.size()];
        const double gain = 0.6 + 0.8 * rng.Uniform();
        std::size_t at = rng.Next() % r.pcm.size();
        for (float& v : x) {
          v += static_cast<float>(gain * r.pcm[at]);
          if (++at == r.pcm.size()) at = 0;
        }
      }
      Normalise(x);
      return x;  // already band-limited
    }
  }
  BandLimit(x);
  Normalise(x);
  return x;
}

// Full scale is 32768, so that RMS reads 0 dBFS; the lower bound keeps silence finite.
double Dbfs(double rms) { return 20 * std::log10(std::max(rms, 1e-9) / 32768.0); }
double FromDbfs(double dbfs) { return 32768.0 * std::pow(10.0, dbfs / 20); }

Call MakeCall(const Condition& c) {
  const auto& recs = Recordings();
  const std::size_t n =
      c.recordings > 0 ? std::min<std::size_t>(c.recordings, recs.size()) : recs.size();
  const bool speech = c.speechDbfs > -200;
  const double speechAmp = FromDbfs(c.speechDbfs);
  const double promptAmp = FromDbfs(-20);
  const int64_t lead = 75, gap = 200, bargeAt = 50;  // frames: 1.5 s, 4 s, 1 s

  // Lay out the call on a frame grid: speech placed in `voice`, prompts in `prompt`.
  std::vector<float> voice, prompt;
  std::vector<bool> playing;
  Call call;
  // Lengthens the three tracks together and never shortens them, so what is already placed stays.
  auto grow = [&](std::size_t frames) {
    if (voice.size() < frames * kFrame) {
      voice.resize(frames * kFrame, 0.0f);
      prompt.resize(frames * kFrame, 0.0f);
      playing.resize(frames, false);
    }
  };
  int64_t at = lead;
  for (std::size_t i = 0; i < n; ++i) {
    int64_t next = at;
    if (c.echo) {
      // Seven places on from the caller's recording, so with all 14 present nobody talks over
      // their own voice.
      const Recording& p = recs[(i + 7) % recs.size()];
      const int64_t frames = static_cast<int64_t>(p.pcm.size()) / kFrame;
      grow(at + frames + gap);
      for (std::size_t k = 0; k < p.pcm.size(); ++k) prompt[at * kFrame + k] = p.pcm[k] * promptAmp;
      for (int64_t f = at; f < at + frames; ++f) playing[f] = true;
      next = at + frames;
    }
    // With echo and no speechOverPrompt nobody speaks: the truth stays empty, and any turn
    // detected counts as false.
    if (speech && (!c.echo || c.speechOverPrompt)) {
      const Recording& r = recs[i];
      const int64_t start = c.echo ? at + bargeAt : at;
      const int64_t frames = static_cast<int64_t>(r.pcm.size()) / kFrame;
      grow(start + frames + gap);
      for (std::size_t k = 0; k < r.pcm.size(); ++k)
        voice[start * kFrame + k] += r.pcm[k] * speechAmp;
      // Moves the labels from recording frames to call frames. The shared name lets ScoreCall
      // group the utterances of one recording.
      for (const Span& u : r.utterances)
        call.truth.push_back({start + u.firstFrame, start + u.lastFrame, r.name});
      // The gap follows whichever ends later. A 100-frame prompt at 75 ends at 175; 150 frames of
      // speech from 125 end at 275, so the next item starts at 475.
      next = std::max(next, start + frames);
    }
    at = next + gap;
  }
  grow(at);
  if (c.noiseRms > 0 && !speech && !c.echo) grow(3000);  // a minute of noise alone

  const std::size_t len = voice.size();
  std::vector<float> noise = MakeNoise(c.noise, len, c.seed);
  // A different seed keeps the floor independent of white noise in the main track. Small seeds
  // wrap around, which is well defined for unsigned values.
  std::vector<float> floor = MakeNoise(Noise::kWhite, len, c.seed - 1135);
  // Speech at -26 dBFS is about 1642 in sample units, so an snrDb of 20 gives noise of about 164.
  const double noiseAmp = c.noiseRms > 0 ? c.noiseRms : speechAmp / std::pow(10.0, c.snrDb / 20);
  const double floorAmp = FromDbfs(c.floorDbfs);
  // In samples: 150 ms is 1200, or seven and a half frames.
  const std::size_t delay = static_cast<std::size_t>(c.echoMs) * kRate / 1000;
  const double echoGain = std::pow(10.0, -c.echoDb / 20);
  call.line.resize(len);
  call.reference.resize(len);
  for (std::size_t k = 0; k < len; ++k) {
    double v = voice[k] + noiseAmp * noise[k] + floorAmp * floor[k];
    if (c.echo && k >= delay) v += echoGain * prompt[k - delay];
    call.line[k] = Clip(v);
    // The reference takes the prompt undelayed and at full level; only the line carries the late,
    // attenuated copy.
    call.reference[k] = Clip(prompt[k]);
  }
  call.promptPlaying = std::move(playing);
  return call;
}

}  // namespace vek::corpus
