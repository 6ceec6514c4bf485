// "ESPEAK": the local espeak-ng voice, resampled to the requested rate.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "audio_measure.h"
#include "speech_options.h"
#include "tts/tts.h"

namespace vek {
namespace {

using vektest::LongestSilence;
using vektest::Rms;
using vektest::Seconds;
using vektest::TtsConf;

constexpr const char* kKorean = "안녕하세요. 고객센터입니다. 무엇을 도와드릴까요?";
constexpr const char* kEnglish = "Hello, thank you for calling. How can I help you today?";

std::vector<uint8_t> Speak(const TTSConfig& conf, const std::string& text, int32_t rate = 8000) {
  TTSResult r = TTS(conf, text, rate);
  const std::string cause = r.err.Cause();
  EXPECT_EQ(r.err, nullptr) << cause;
  return r.audio;
}

TEST(TtsEspeak, SpeaksAudibleSpeechOfAPlausibleLength) {
  struct Case {
    const char* voice;
    const char* text;
  } cases[] = {{"", kKorean}, {"ko", kKorean}, {"en", kEnglish}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.voice) + ": " + c.text);
    TTSConfig conf = TtsConf("ESPEAK", c.voice);
    auto once = Speak(conf, c.text);
    ASSERT_FALSE(once.empty());
    EXPECT_EQ(once.size() % 2, 0u);
    // A dozen words or syllable groups at a speaking pace: seconds, not milliseconds or minutes.
    EXPECT_GT(Seconds(once), 1.5);
    EXPECT_LT(Seconds(once), 12.0);
    EXPECT_GT(Rms(once), 500.0) << "speech, not silence";
    // Twice the text takes about twice as long.
    auto twice = Speak(conf, std::string(c.text) + " " + c.text);
    double ratio = Seconds(twice) / Seconds(once);
    EXPECT_GT(ratio, 1.6);
    EXPECT_LT(ratio, 2.4);
  }
}

TEST(TtsEspeak, AudioIsAtTheRequestedRate) {
  TTSConfig conf = TtsConf("ESPEAK", "en");
  auto at8k = Speak(conf, kEnglish, 8000);
  auto at16k = Speak(conf, kEnglish, 16000);
  ASSERT_FALSE(at8k.empty());
  // The same speech, twice the samples: the playing time is the same at each rate.
  EXPECT_NEAR(Seconds(at16k, 16000), Seconds(at8k, 8000), 0.01);
}

// espeak-ng's wave generator carries a little state from one text to the next (pitch flutter,
// glottal phase), so a repeated text is the same speech, not the same bytes: the same length
// within a few pitch periods and the same loudness.
void ExpectSameSpeech(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  ASSERT_FALSE(got.empty());
  EXPECT_NEAR(Seconds(got), Seconds(want), 0.06);
  EXPECT_NEAR(Rms(got), Rms(want), 0.05 * Rms(want));
}

TEST(TtsEspeak, SameTextGivesTheSameSpeech) {
  TTSConfig conf = TtsConf("ESPEAK");
  auto first = Speak(conf, kKorean);
  // Markup left open in one announcement (pace, pitch, voice) must not carry over to the next.
  Speak(conf, "<prosody rate=\"x-slow\">천천히 말합니다");
  Speak(conf, "<prosody pitch=\"x-high\" volume=\"x-soft\">높은 목소리");
  Speak(conf, "<voice gender=\"male\" xml:lang=\"en\">switching voice");
  Speak(TtsConf("ESPEAK", "en"), kEnglish);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectSameSpeech(Speak(conf, kKorean), first);
  }
}

TEST(TtsEspeak, MarkupIsNotReadAloud) {
  TTSConfig conf = TtsConf("ESPEAK", "en");
  const std::string plain = "Your order has shipped. Thank you.";
  auto base = Speak(conf, plain);
  ASSERT_FALSE(base.empty());

  // A one-second break adds about a second of silence, not spoken words.
  auto withBreak = Speak(conf, "Your order has shipped. <break time=\"1s\"/> Thank you.");
  double added = Seconds(withBreak) - Seconds(base);
  EXPECT_GT(added, 0.6);
  EXPECT_LT(added, 1.5);
  EXPECT_GT(LongestSilence(withBreak), 0.8);
  EXPECT_LT(LongestSilence(base), 0.8);

  // Elements that only frame or mark the text add nothing noticeable.
  const std::vector<std::string> framings = {
      "<speak>" + plain + "</speak>",
      "<speak>Your order has <emphasis level=\"none\">shipped</emphasis>. Thank you.</speak>",
      "<speak><mark name=\"m1\"/>" + plain + "</speak>"};
  for (const std::string& framed : framings) {
    SCOPED_TRACE(framed);
    EXPECT_NEAR(Seconds(Speak(conf, framed)), Seconds(base), 0.35);
  }
}

TEST(TtsEspeak, UnusableInputFails) {
  struct Case {
    TTSConfig conf;
    std::string text;
    const char* cause;
  } cases[] = {
      {TtsConf("ESPEAK", "no-such-voice"), "hello", "espeak-ng has no voice \"no-such-voice\""},
      {TtsConf("ESPEAK", "en"), std::string(5001, 'a'),
       "espeak-ng: the announcement is longer than 5000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    TTSResult r = TTS(c.conf, c.text, 8000);
    const std::string cause = r.err.Cause();
    EXPECT_EQ(r.err, VEKERRTTSFail);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_EQ(cause, c.cause);
  }
  // The engine is still fine afterwards.
  EXPECT_FALSE(Speak(TtsConf("ESPEAK", "en"), "hello").empty());
}

TEST(TtsEspeak, ManySessionsAtOnce) {
  const std::vector<std::pair<TTSConfig, std::string>> work = {
      {TtsConf("ESPEAK", "ko"), kKorean},
      {TtsConf("ESPEAK", "en"), kEnglish},
      {TtsConf("ESPEAK", "en"), "Please enter your account number, then press the hash key."},
  };
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& [conf, text] : work) expected.push_back(Speak(conf, text));

  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  std::vector<std::vector<std::vector<uint8_t>>> got(kThreads);
  std::vector<VekErr> errors(kThreads * kRounds, nullptr);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          const auto& [conf, text] = work[static_cast<std::size_t>(t + i) % work.size()];
          TTSResult r = TTS(conf, text, 8000);
          errors[static_cast<std::size_t>(t * kRounds + i)] = r.err;
          got[static_cast<std::size_t>(t)].push_back(std::move(r.audio));
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " round " << i);
      EXPECT_EQ(errors[static_cast<std::size_t>(t * kRounds + i)], nullptr);
      ExpectSameSpeech(got[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)],
                       expected[static_cast<std::size_t>(t + i) % work.size()]);
    }
  }
}

}  // namespace
}  // namespace vek
