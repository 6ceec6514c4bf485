// What a real telephone line does to the caller's side of a call, so that the service's listening
// is tried on something like what it will hear: background noise that runs all through the call
// (before, between and after the caller's words), a caller louder or softer than a test tone, and
// a faint late copy of the announcement coming back on the caller's direction (the line's echo).
//
// Levels are RMS in dBFS: 20 log10(RMS / 32768), so a sample RMS of 200 is about -44 dBFS. The
// speech level of a recording is its active level: the RMS of its 20 ms frames that lie within
// 30 dB of its loudest frame (pauses do not lower it), which is also what the SNR is measured
// against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace callsim {

inline constexpr std::size_t kFrameSamples = 160;  // one 20 ms packet
inline constexpr std::size_t kFrameBytes = 2 * kFrameSamples;

double RmsToDbfs(double rms);
double DbfsToRms(double dbfs);

// Where the voice is in a recording (byte offsets, whole 20 ms frames): `onset` is the start of
// its first voiced frame, `end` the end of its last one. A frame is voiced when it is within 30 dB
// of the loudest frame and above -60 dBFS. Nothing voiced: both are 0.
struct SpeechBounds {
  std::size_t onset = 0;
  std::size_t end = 0;
};
SpeechBounds FindSpeech(std::span<const uint8_t> pcm);

// The active speech level in dBFS (see above); -inf for silence.
double ActiveLevel(std::span<const uint8_t> pcm);

// `pcm` scaled so that its active level is `dbfs` (clipped at full scale). Silence stays silence.
std::vector<uint8_t> ScaleToLevel(std::span<const uint8_t> pcm, double dbfs);

enum class NoiseKind { White, Pink, Brown };

// `seconds` of band-limited noise (300-3400 Hz: the telephone filters what the microphone picks
// up), RMS 1.0, the same for the same seed.
std::vector<float> MakeNoise(NoiseKind kind, double seconds, uint32_t seed);

// What the line adds to the caller's direction, shared by every call of a run.
struct LineEffects {
  std::vector<int16_t> noise;  // a loop of noise at its level; empty: none
  double echoGain = 0;         // the announcement's amplitude on the caller's side; 0: no echo
  std::size_t echoDelay = 0;   // samples

  bool Any() const { return !noise.empty() || echoGain > 0; }
};

// The caller's side of one call as the line makes it: each packet's speech (or silence) plus the
// noise running on and the echo of what the gateway played `echoDelay` samples ago.
class LineMixer {
 public:
  // `offset`: where in the noise loop this call starts (calls do not all hiss in step).
  LineMixer(std::shared_ptr<const LineEffects> effects, std::size_t offset);

  // One 20 ms packet: `speech` and `played` are the caller's and the gateway's payloads of this
  // packet (either may be short or empty: silence), `out` gets kFrameBytes bytes.
  void Mix(std::span<const uint8_t> speech, std::span<const uint8_t> played, uint8_t* out);

 private:
  std::shared_ptr<const LineEffects> effects_;
  std::size_t noiseAt_;
  std::vector<int16_t> echoLine_;  // ring of the last echoDelay + kFrameSamples played samples
  std::size_t echoAt_ = 0;
};

}  // namespace callsim
