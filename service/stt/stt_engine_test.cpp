#include "stt/stt_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "speech_options.h"
#include "stdout_capture.h"
#include "stt/stt.h"
#include "voice_packets.h"

namespace vek {
namespace {

using vektest::CaptureOptions;
using vektest::ConstantPacket;

// One utterance (15 loud packets, then 15 quiet) through `stt`.
STTOutcome Utter(STT& stt) {
  ConstantPacket loud(1000), quiet(0);
  vektest::StdoutCapture console;
  STTOutcome r;
  for (int i = 0; i < 15; ++i) r = stt.Feed(loud.hdr);
  // Each outcome overwrites the one before, so the caller gets only that of the 15th quiet packet,
  // the one that ends the utterance and brings the engine's answer.
  for (int i = 0; i < 15; ++i) r = stt.Feed(quiet.hdr);
  return r;
}

TEST(STTEngine, NamesAreComparedExactly) {
  struct Case {
    std::string name;
    std::string text;
    VekErr err;
    std::string cause;
  } cases[] = {
      {"TEST", std::string(kTestSttText), VEKERRSTTOK, ""},
      // Unknown: the utterance fails like any recogniser failure, so that the voice task ends it
      // (an utterance left in place would be recognised again on every packet).
      {"google", "", VEKERRSTTFail, "unknown recognition engine \"google\""},
      {"test", "", VEKERRSTTFail, "unknown recognition engine \"test\""},
      {"", "", VEKERRSTTFail, "unknown recognition engine \"\""},
      {"GOOGLE ", "", VEKERRSTTFail, "unknown recognition engine \"GOOGLE \""},
      // Known, but no engine registered in this program: the utterance fails.
      {"GOOGLE", "", VEKERRSTTFail, "GOOGLE is not available"},
      {"GCLOUD", "", VEKERRSTTFail, "GCLOUD is not available"},
      {"KORVIN", "", VEKERRSTTFail, "KORVIN is not available"},
      {"ZEP", "", VEKERRSTTFail, "ZEP is not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    STT stt(CaptureOptions(c.name));
    STTOutcome r = Utter(stt);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.err.Cause().find(c.cause), std::string::npos) << r.err.Cause();
  }
}

TEST(STTEngine, RegisteredEngineGetsTheUtteranceAndItsResultPassesThrough) {
  std::vector<uint8_t> seen;
  std::string seenIP;
  // The engine writes to locals of this test while the registry outlives them. The second
  // registration below replaces it under the same name before those locals go away.
  RegisterSTTEngine("SCRIPTED-PASS", [&](std::span<const uint8_t> u, const STTConfig& conf) {
    seen.assign(u.begin(), u.end());
    seenIP = conf.SrcIP;
    return STTEngineResult{"", VEKERRSTTSendFail};
  });
  STT stt(CaptureOptions("SCRIPTED-PASS"));
  STTOutcome r = Utter(stt);
  EXPECT_EQ(r.err, VEKERRSTTSendFail);
  EXPECT_EQ(r.text, "");
  // 15 loud and 14 quiet packets of 320 bytes are 9280; the 15th quiet packet ends the utterance
  // without being stored.
  EXPECT_EQ(seen.size(), 9280u);
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), stt.Utterance().begin()));
  EXPECT_EQ(seenIP, "127.0.0.1");

  RegisterSTTEngine("SCRIPTED-PASS", [](std::span<const uint8_t>, const STTConfig&) {
    return STTEngineResult{"안녕하세요", VEKERRSTTOK};
  });
  STT again(CaptureOptions("SCRIPTED-PASS"));
  STTOutcome ok = Utter(again);
  EXPECT_EQ(ok.text, "안녕하세요");
  EXPECT_EQ(ok.err, VEKERRSTTOK);
}

TEST(STTEngine, AnEngineThatThrowsFailsTheUtterance) {
  RegisterSTTEngine("SCRIPTED-THROW",
                    [](std::span<const uint8_t>, const STTConfig&) -> STTEngineResult {
                      // RecognizeWith catches this and appends what() to the cause, so the text
                      // must turn up in the outcome.
                      throw std::runtime_error("boom");
                    });
  STT stt(CaptureOptions("SCRIPTED-THROW"));
  STTOutcome r = Utter(stt);
  EXPECT_EQ(r.err, VEKERRSTTFail);
  EXPECT_NE(r.err.Cause().find("boom"), std::string::npos);
}

}  // namespace
}  // namespace vek
