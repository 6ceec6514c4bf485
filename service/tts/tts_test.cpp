// The engine choice and the results every engine shares.
#include "tts/tts.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "speech_options.h"
#include "ttssim.h"

namespace vek {
namespace {

using vektest::TtsConf;

// Checks what is decided before an engine does any work: which engine a configured name selects,
// and which requests are turned away. Names must match exactly, with the empty name standing for
// GOOGLE. An unknown name, an empty text and an unsupported rate each give their own error and
// cause, with no audio.
TEST(TtsDispatch, EngineNameFollowsTheConfiguredNameExactly) {
  struct Case {
    const char* name;
    const char* engine;
  } cases[] = {{"", "GOOGLE"},         {"GOOGLE", "GOOGLE"},  {"ESPEAK", "ESPEAK"},
               {"RAXONET", "RAXONET"}, {"espeak", "UNKNOWN"}, {"Google", "UNKNOWN"},
               {"ESPEAK ", "UNKNOWN"}, {"POLLY", "UNKNOWN"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(TTSEngineName(TtsConf(c.name)), c.engine);
  }
}

TEST(TtsDispatch, UnknownNameFailsInitialisationWithAClearLogLine) {
  // Created before the loop, so the text read after it holds the lines of both names.
  vektest::LogCapture log;
  for (const char* name : {"espeak", "POLLY"}) {
    SCOPED_TRACE(name);
    TTSResult r = TTS(TtsConf(name), "hello", 8000);
    const std::string cause = r.err.Cause();
    EXPECT_EQ(r.err, VEKERRTTSFailInit);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_NE(cause.find(std::string("\"") + name + "\""), std::string::npos) << cause;
  }
  std::string text = log.Text();
  EXPECT_NE(text.find("[ERROR][-1]> TTS: unknown TTS engine name \"espeak\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("unknown TTS engine name \"POLLY\""), std::string::npos) << text;
}

TEST(TtsDispatch, EmptyTextGivesNoVoiceWithoutAskingTheEngine) {
  // Serves only as a witness: a RAXONET request that got as far as the engine would show up in its
  // connection count.
  ttssim::Server server;
  ASSERT_TRUE(server.Start());
  for (const TTSConfig& conf :
       {TtsConf("ESPEAK"), TtsConf("RAXONET", "", "127.0.0.1", server.port()), TtsConf("GOOGLE")}) {
    SCOPED_TRACE(conf.Name);
    TTSResult r = TTS(conf, "", 8000);
    const std::string cause = r.err.Cause();
    EXPECT_EQ(r.err, VEKERRTTSFailEmpty);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_EQ(cause, "empty announcement");
  }
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(TtsDispatch, RatesOutsideTheSupportedRangeFail) {
  // 3999 and 48001 probe just below 4000 and just above 48000; 1 << 30 still fits in int32_t, so
  // it arrives as a large positive rate.
  for (int32_t rate : {0, -8000, 3999, 48001, 1 << 30}) {
    SCOPED_TRACE(rate);
    // Voice and text are usable, which leaves the rate as the reason for the failure.
    TTSResult r = TTS(TtsConf("ESPEAK", "en"), "hello", rate);
    const std::string cause = r.err.Cause();
    EXPECT_EQ(r.err, VEKERRTTSFail);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_NE(cause.find("unsupported sample rate " + std::to_string(rate)), std::string::npos);
  }
}

}  // namespace
}  // namespace vek
