// Telephone-line audio made at run time for the end-pointer's tests and bench: real recorded
// speech (Debian's pocketsphinx-testdata: librivox, cards, numbers, tidigits, 16 kHz) resampled to
// 8 kHz, band-limited to 300-3400 Hz, levelled, and mixed with band-limited noise (white, pink,
// brown, babble) or with the late, faint echo of a prompt. Deterministic: fixed seeds, no clock.
// Speech is labelled from the clean recording, before noise is mixed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vek::corpus {

inline constexpr int kRate = 8000;
inline constexpr int kFrame = 160;  // 20 ms

// Where the recordings are (VEK_SPEECH_DATA overrides the installed package's folder).
std::string SpeechDataDir();

// Speech is labelled on the clean recording: a frame is speech when its level is within 20 dB
// of the recording's active speech level (ITU-T P.56 puts its activity threshold 15.9 dB down); an
// utterance is a run of speech with no pause of kUtterancePauseFrames (300 ms) or more inside it,
// so a recording may hold several.
inline constexpr int64_t kUtterancePauseFrames = 15;
inline constexpr double kSpeechBelowActiveDb = 20;

struct Span {
  int64_t firstFrame;
  int64_t lastFrame;
};

struct Recording {
  std::string name;
  std::vector<float> pcm;          // 8 kHz, band-limited, active speech level normalised to 1.0 RMS
  std::vector<Span> utterances;    // in `pcm`, frames
  int64_t longestPauseFrames = 0;  // the longest pause inside one utterance
};

// The recordings of SpeechDataDir(), in a fixed order; empty when the package is missing.
const std::vector<Recording>& Recordings();

enum class Noise { kNone, kWhite, kPink, kBrown, kBabble };
const char* NoiseName(Noise noise);

// `samples` of band-limited noise of RMS 1.0.
std::vector<float> MakeNoise(Noise noise, std::size_t samples, uint32_t seed);

// Fourth-order Butterworth band-pass, 300-3400 Hz at 8 kHz, in place.
void BandLimit(std::vector<float>& pcm);

double Dbfs(double rms);
double FromDbfs(double dbfs);

struct Utterance {
  int64_t firstFrame;  // on the call's line, frames
  int64_t lastFrame;
  std::string name;
};

// One simulated call: what the caller's direction carries, what the prompt played (the
// reference, aligned with the line: the echo on the line is a delayed copy), and the truth.
struct Call {
  std::vector<int16_t> line;
  std::vector<int16_t> reference;   // same length as line; zero where no prompt plays
  std::vector<bool> promptPlaying;  // per frame
  std::vector<Utterance> truth;
};

struct Condition {
  std::string name;
  Noise noise = Noise::kNone;
  double snrDb = 100;             // speech active level over noise RMS (speech conditions)
  double speechDbfs = -26;        // active speech level; <= -200: no speech at all
  double noiseRms = 0;            // noise alone: its RMS in sample units (overrides snrDb)
  double floorDbfs = -70;         // a faint white floor every line has
  bool echo = false;              // prompts play; the line carries their echo
  double echoDb = 25;             // attenuation of the echo
  int echoMs = 150;               // its delay
  bool speechOverPrompt = false;  // the caller speaks 1 s into each prompt (barge-in)
  int recordings = 0;             // how many recordings to use (0: all)
  uint32_t seed = 1234;           // the noise's (the line's floor takes seed - 1135)
};

Call MakeCall(const Condition& c);

}  // namespace vek::corpus
