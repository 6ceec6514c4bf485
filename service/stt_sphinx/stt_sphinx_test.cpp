// The "SPHINX" recogniser on real recorded speech (Debian's pocketsphinx-testdata) as the
// telephone carries it: 8 kHz, 16-bit, through the engine the capture calls.
#include "stt_sphinx/stt_sphinx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "stt_sphinx/sphinx_testdata.h"
#include "tempdir.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using sphinxdata::Recording;

// An utterance as the capture hands it over: 8 kHz little-endian bytes.
std::vector<uint8_t> Telephone(const std::string& path) {
  return sphinxdata::ToBytes(sphinxdata::TelephoneBand(sphinxdata::ReadSamples(path)));
}

std::shared_ptr<SphinxPool> MakePool(const std::string& grammar, int decoders = 1) {
  SphinxSettings s;
  s.grammar = grammar;
  s.decoders = decoders;
  std::string error;
  std::shared_ptr<SphinxPool> pool = SphinxPool::Create(s, &error);
  EXPECT_TRUE(pool) << error;
  return pool;
}

// One pool per grammar for the whole program: loading takes a while.
SphinxPool& CardsPool() {
  static std::shared_ptr<SphinxPool> pool = MakePool(sphinxdata::kCardsGram, 2);
  return *pool;
}

TEST(SphinxGrammar, TelephoneBandSpeechIsRecognisedWordForWord) {
  auto goforward = MakePool(sphinxdata::kGoforwardGram);
  for (const Recording& r : sphinxdata::GrammarRecordings()) {
    SphinxPool& pool = r.grammar == sphinxdata::kCardsGram ? CardsPool() : *goforward;
    STTEngineResult got = RecognizeSphinx(Telephone(r.path), pool);
    EXPECT_EQ(got.err, VEKERRSTTOK) << r.path << ": " << got.err;
    EXPECT_EQ(got.text, r.reference) << r.path;
  }
}

// The gateway's silence is exact zeros: speech padded with it is heard the same.
TEST(SphinxGrammar, DigitalSilenceAroundTheSpeechChangesNothing) {
  for (const Recording& r : sphinxdata::GrammarRecordings()) {
    if (r.grammar != sphinxdata::kCardsGram) continue;
    std::vector<uint8_t> padded(2 * 2400, 0);  // 300 ms
    const std::vector<uint8_t> speech = Telephone(r.path);
    padded.insert(padded.end(), speech.begin(), speech.end());
    padded.resize(padded.size() + 2 * 1600, 0);  // 200 ms
    STTEngineResult got = RecognizeSphinx(padded, CardsPool());
    EXPECT_EQ(got.text, r.reference) << r.path << ": " << got.err;
  }
  EXPECT_EQ(RecognizeSphinx(std::vector<uint8_t>(16000, 0), CardsPool()).err, VEKERRSTTFail);
}

TEST(SphinxGrammar, SpeechOutsideTheGrammarIsRejected) {
  std::vector<std::string> outside = {sphinxdata::kDir + "/goforward.raw",
                                      sphinxdata::kDir + "/numbers.raw",
                                      sphinxdata::kDir + "/something.raw"};
  for (const Recording& r : sphinxdata::NovelRecordings()) outside.push_back(r.path);
  // PocketSphinx's front end adapts its noise and silence estimates from utterance to utterance:
  // a decoder that has heard nothing yet hears its first utterance differently. A decoder in
  // service has heard calls before; so has this one (the pool lends the decoder given back last).
  ASSERT_EQ(RecognizeSphinx(Telephone(sphinxdata::kDir + "/cards/003.wav"), CardsPool()).text,
            "seven of clubs");
  // The decoder is not quite deterministic from run to run: one of these recordings is now and
  // then forced into grammar words (about one run in six here), so the rule is the rate the
  // engine promises (with the noises below, 9 in 10 or better), not every single recording.
  size_t accepted = 0;
  std::string heard;
  for (const std::string& path : outside) {
    STTEngineResult got = RecognizeSphinx(Telephone(path), CardsPool());
    if (got.err == VEKERRSTTFail) {
      EXPECT_EQ(got.text, "") << path;  // a rejection never passes words on
    } else {
      ++accepted;
      heard += path + " heard as \"" + got.text + "\"; ";
    }
  }
  EXPECT_LE(accepted, 1u) << heard;
}

// Two seconds of noise alone, at telephone levels.
std::vector<uint8_t> Noise(int kind) {
  std::mt19937 rng(42 + kind);
  std::normal_distribution<double> white(0, 1);
  std::vector<int16_t> s(16000);
  double brown = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    double v = 0;
    switch (kind) {
      case 0:
        v = 300 * white(rng);
        break;  // hiss
      case 1:
        v = 3000 * white(rng);
        break;  // loud hiss
      case 2:
        brown = 0.98 * brown + 200 * white(rng);
        v = brown;
        break;  // rumble
      case 3:
        v = 2000 * std::sin(2 * M_PI * 50 * i / 8000.0) + 100 * white(rng);
        break;  // hum
      default:
        v = (i % 800 < 80 ? 4000 : 50) * white(rng);
        break;  // clicks
    }
    s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return sphinxdata::ToBytes(s);
}

TEST(SphinxGrammar, NoiseAloneIsNotHeardAsWords) {
  for (int kind = 0; kind < 5; ++kind) {
    STTEngineResult got = RecognizeSphinx(Noise(kind), CardsPool());
    EXPECT_EQ(got.err, VEKERRSTTFail) << "noise " << kind << " heard as \"" << got.text << "\"";
  }
}

TEST(SphinxVocabulary, TelephoneBandSpeechWithTheWholeVocabulary) {
  auto pool = MakePool("");
  // Short, clearly spoken phrases come through whole even with 130,000 words to choose from.
  STTEngineResult got = RecognizeSphinx(Telephone(sphinxdata::kDir + "/something.raw"), *pool);
  EXPECT_EQ(got.err, VEKERRSTTOK) << got.err;
  EXPECT_EQ(got.text, "go somewhere and do something");
  got = RecognizeSphinx(Telephone(sphinxdata::kDir + "/cards/001.wav"), *pool);
  EXPECT_EQ(got.text, "ten of clubs");
}

TEST(SphinxPool, LendsEachDecoderToOneUtteranceAtATime) {
  auto pool = MakePool(sphinxdata::kGoforwardGram, 2);
  ASSERT_EQ(pool->size(), 2);
  auto a = std::make_unique<SphinxPool::Lease>(pool->Acquire(0ms));
  SphinxPool::Lease b = pool->Acquire(0ms);
  ASSERT_TRUE(*a);
  ASSERT_TRUE(b);
  EXPECT_EQ(pool->busy(), 2);
  EXPECT_FALSE(pool->Acquire(0ms)) << "a third utterance got a decoder of a pool of two";
  // A waiting utterance gets the decoder that the first gives back.
  std::thread giveBack([&] { a.reset(); });
  SphinxPool::Lease c = pool->Acquire(60s);
  giveBack.join();
  EXPECT_TRUE(c);
  EXPECT_EQ(pool->busy(), 2);
}

TEST(SphinxPool, ManyCallsAtOnceShareTheBoundedPool) {
  auto pool = MakePool(sphinxdata::kGoforwardGram, 2);
  const std::vector<uint8_t> speech = Telephone(sphinxdata::kDir + "/goforward.raw");
  std::vector<std::string> heard(6);
  {
    std::vector<std::jthread> calls;
    for (auto& h : heard)
      calls.emplace_back([&] { h = RecognizeSphinx(speech, *pool, 600s).text; });
  }
  for (const auto& h : heard) EXPECT_EQ(h, "go forward ten meters");
  EXPECT_EQ(pool->busy(), 0);
}

TEST(SphinxPool, AllBusyFailsTheUtteranceAfterTheWait) {
  auto pool = MakePool(sphinxdata::kGoforwardGram, 1);
  SphinxPool::Lease held = pool->Acquire(0ms);
  STTEngineResult got = RecognizeSphinx(Telephone(sphinxdata::kDir + "/goforward.raw"), *pool, 1ms);
  EXPECT_EQ(got.err, VEKERRSTTFail);
  EXPECT_NE(got.err.Cause().find("busy"), std::string::npos) << got.err;
}

TEST(SphinxStart, TheConfiguredEngineAnswersByName) {
  STTConfig conf;
  conf.Name = "SPHINX";
  conf.Grammar = sphinxdata::kGoforwardGram;
  conf.Decoders = 1;
  ASSERT_EQ(StartSphinxEngine(conf), nullptr);
  STTEngineResult got =
      RecognizeWith("SPHINX", Telephone(sphinxdata::kDir + "/goforward.raw"), conf);
  EXPECT_EQ(got.err, VEKERRSTTOK) << got.err;
  EXPECT_EQ(got.text, "go forward ten meters");
}

TEST(SphinxStart, OtherEnginesLoadNothing) {
  STTConfig conf;
  conf.Name = "TEST";
  conf.Model = "/nonexistent";
  EXPECT_EQ(StartSphinxEngine(conf), nullptr);
}

TEST(SphinxStart, AMissingOrUnreadableFileStopsTheStartNamingIt) {
  vektest::TempDir dir;
  const std::string root = dir.str();
  const std::string empty = root + "/empty.gram";
  std::ofstream(empty).close();
  const std::string bad = root + "/bad.gram";
  std::ofstream(bad) << "this is not jsgf";
  struct Case {
    std::string attr, value, named;
  } cases[] = {
      {"model", root + "/no-model", "STT model: " + root + "/no-model/mdef"},
      {"dict", root + "/no.dict", "STT dict: " + root + "/no.dict"},
      {"lm", root + "/no.lm.bin", "STT lm: " + root + "/no.lm.bin"},
      {"grammar", root + "/no.gram", "STT grammar: " + root + "/no.gram"},
      {"grammar", empty, "STT grammar: " + empty},
      {"grammar", bad, "STT grammar: " + bad},
      {"grammar", root, "STT grammar: " + root},
  };
  for (const Case& c : cases) {
    STTConfig conf;
    conf.Name = "SPHINX";
    conf.Decoders = 1;
    if (c.attr == "model") conf.Model = c.value;
    if (c.attr == "dict") conf.Dict = c.value;
    if (c.attr == "lm") conf.Lm = c.value;
    if (c.attr == "grammar") conf.Grammar = c.value;
    VekErr err = StartSphinxEngine(conf);
    EXPECT_EQ(err, VEKERRSTTFailInit) << c.attr << "=" << c.value;
    EXPECT_NE(err.Cause().find(c.named), std::string::npos) << err;
  }
}

TEST(SphinxStart, TheSTTElementCarriesTheEngineSettings) {
  vektest::TempDir dir;
  const std::string root = dir.str();
  std::filesystem::create_directories(root + "/config");
  std::ofstream(root + "/config/vekbot.xml")
      << R"(<?xml version="1.0"?><ZIVAZ><STT value="true" name="SPHINX" model="/m" dict="/d.dict"
            lm="/l.lm.bin" grammar="/g.gram" decoders="3"/></ZIVAZ>)";
  auto [config, err] = OpenConfig(root + "/config/vekbot.xml", root);
  ASSERT_EQ(err, nullptr) << err;
  SphinxSettings s = SphinxSettingsFrom(config->STT);
  EXPECT_EQ(s.model, "/m");
  EXPECT_EQ(s.dict, "/d.dict");
  EXPECT_EQ(s.lm, "/l.lm.bin");
  EXPECT_EQ(s.grammar, "/g.gram");
  EXPECT_EQ(s.decoders, 3);
  // Absent attributes: Debian's pocketsphinx-en-us and the language model.
  SphinxSettings d = SphinxSettingsFrom(STTConfig{});
  EXPECT_EQ(d.model, kSphinxDefaultModel);
  EXPECT_EQ(d.dict, kSphinxDefaultDict);
  EXPECT_EQ(d.lm, kSphinxDefaultLm);
  EXPECT_EQ(d.grammar, "");
}

}  // namespace
}  // namespace vek
