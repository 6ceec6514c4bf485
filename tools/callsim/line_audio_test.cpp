#include "line_audio.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio_file.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Silence(std::size_t frames) {
  return std::vector<uint8_t>(frames * kFrameBytes);
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

double Rms(std::span<const uint8_t> pcm) {
  double sum = 0;
  const std::size_t n = pcm.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const double s =
        static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    sum += s * s;
  }
  return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

TEST(CallsimLine, SpeechBoundsAreTheVoiceNotTheFile) {
  // 0.2 s of silence, 0.5 s of tone, a faint breath, 1 s of silence.
  std::vector<uint8_t> breath = ScaleToLevel(Tone(40ms), -70);
  auto pcm = Join({Silence(10), Tone(500ms), breath, Silence(50)});
  SpeechBounds b = FindSpeech(pcm);
  EXPECT_EQ(b.onset, 10 * kFrameBytes);
  EXPECT_EQ(b.end, 35 * kFrameBytes);  // the breath, 46 dB down, is not voice
  EXPECT_EQ(FindSpeech(Silence(20)).end, 0u);
  auto tone = Tone(1000ms);
  EXPECT_EQ(FindSpeech(tone).onset, 0u);
  EXPECT_EQ(FindSpeech(tone).end, tone.size());
}

TEST(CallsimLine, LevelIsTheActiveLevelAndPausesDoNotLowerIt) {
  auto tone = Tone(1000ms, 440, 8000);  // RMS 8000 / sqrt 2
  EXPECT_NEAR(ActiveLevel(tone), RmsToDbfs(8000 / std::sqrt(2.0)), 0.05);
  EXPECT_NEAR(ActiveLevel(Join({tone, Silence(100)})), ActiveLevel(tone), 0.05);
  for (double dbfs : {-15.0, -30.0, -45.0, -50.0}) {
    SCOPED_TRACE(dbfs);
    auto scaled = ScaleToLevel(Join({Silence(10), tone}), dbfs);
    EXPECT_NEAR(ActiveLevel(scaled), dbfs, 0.2);
  }
  EXPECT_NEAR(RmsToDbfs(200), -44.3, 0.05);
  EXPECT_NEAR(DbfsToRms(RmsToDbfs(321)), 321, 1e-9);
}

TEST(CallsimLine, NoiseIsNormalisedBandLimitedAndRepeatable) {
  for (NoiseKind kind : {NoiseKind::White, NoiseKind::Pink, NoiseKind::Brown}) {
    auto a = MakeNoise(kind, 2, 7);
    auto b = MakeNoise(kind, 2, 7);
    ASSERT_EQ(a.size(), 16000u);
    EXPECT_EQ(a, b);
    double sum = 0;
    double mean = 0;
    for (float v : a) {
      sum += v * v;
      mean += v;
    }
    EXPECT_NEAR(std::sqrt(sum / a.size()), 1.0, 1e-3);
    EXPECT_NEAR(mean / a.size(), 0.0, 0.05);  // the telephone band passes no direct current
  }
  EXPECT_NE(MakeNoise(NoiseKind::White, 1, 1), MakeNoise(NoiseKind::White, 1, 2));
}

TEST(CallsimLine, MixerAddsTheNoiseAndTheEchoOfWhatWasPlayed) {
  auto effects = std::make_shared<LineEffects>();
  effects->noise.assign(1000, 0);
  effects->noise[0] = 100;  // one marked sample, to see where the loop starts
  effects->echoGain = 0.1;
  effects->echoDelay = 240;        // 30 ms: one and a half packets
  LineMixer mixer(effects, 1000);  // offset 1000 of a 1000-sample loop: the marked sample first
  std::vector<uint8_t> played = Tone(20ms, 440, 10000);
  std::vector<uint8_t> out(kFrameBytes);
  std::vector<uint8_t> heard;
  mixer.Mix({}, played, out.data());  // packet 0 plays; nothing of it comes back yet
  heard.insert(heard.end(), out.begin(), out.end());
  EXPECT_EQ(static_cast<int16_t>(out[0] | (out[1] << 8)), 100);
  for (int i = 0; i < 3; ++i) {
    mixer.Mix({}, {}, out.data());
    heard.insert(heard.end(), out.begin(), out.end());
  }
  // The played packet comes back 240 samples later, 20 dB down.
  const auto first = std::span<const uint8_t>(heard).subspan(2, 2 * 239);
  EXPECT_EQ(Rms(first), 0);
  const auto echo = std::span<const uint8_t>(heard).subspan(2 * 240, kFrameBytes);
  EXPECT_NEAR(Rms(echo), Rms(played) * 0.1, 2);
  EXPECT_EQ(Rms(std::span<const uint8_t>(heard).subspan(2 * 400)), 0);
  // Speech passes through with the line's additions.
  auto speech = Tone(20ms, 440, 3000);
  LineMixer quiet(std::make_shared<LineEffects>(), 0);
  quiet.Mix(speech, {}, out.data());
  EXPECT_EQ(out, speech);
}

}  // namespace
}  // namespace callsim
