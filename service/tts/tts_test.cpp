// The engine choice and the results every engine shares.
#include "tts.h"

#include <gtest/gtest.h>

#include "config_scope.h"
#include "log_capture.h"
#include "ttssim.h"

namespace vek {
namespace {

using vektest::TtsConf;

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

TEST(TtsDispatch, GoogleFailsCleanlyUntilItsEngineIsBuiltIn) {
  for (const char* name : {"", "GOOGLE"}) {
    SCOPED_TRACE(name);
    std::string cause;
    TTSResult r = TTS(TtsConf(name), "<speak>안녕하세요</speak>", 8000, &cause);
    EXPECT_EQ(r.err, VEKERRTTSFail);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_EQ(cause, "Google Cloud Text-to-Speech is not available in this build");
    EXPECT_EQ(VEKERRTTSFail->GetError(), cause);  // the stored cause the dialogue logs
  }
}

TEST(TtsDispatch, UnknownNameFailsInitialisationWithAClearLogLine) {
  vektest::LogCapture log;
  for (const char* name : {"espeak", "POLLY"}) {
    SCOPED_TRACE(name);
    std::string cause;
    TTSResult r = TTS(TtsConf(name), "hello", 8000, &cause);
    EXPECT_EQ(r.err, VEKERRTTSFailInit);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_NE(cause.find(std::string("\"") + name + "\""), std::string::npos) << cause;
    EXPECT_EQ(VEKERRTTSFailInit->GetError(), cause);
  }
  std::string text = log.Text();
  EXPECT_NE(text.find("[ERROR][-1]> TTS: unknown TTS engine name \"espeak\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("unknown TTS engine name \"POLLY\""), std::string::npos) << text;
}

TEST(TtsDispatch, EmptyTextGivesNoVoiceWithoutAskingTheEngine) {
  ttssim::Server server;
  ASSERT_TRUE(server.Start());
  for (const TTSConfig& conf :
       {TtsConf("ESPEAK"), TtsConf("RAXONET", "", "127.0.0.1", server.port()), TtsConf("GOOGLE")}) {
    SCOPED_TRACE(conf.Name);
    std::string cause = "stale";
    TTSResult r = TTS(conf, "", 8000, &cause);
    EXPECT_EQ(r.err, VEKERRTTSFailEmpty);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_EQ(cause, "empty announcement");
  }
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(TtsDispatch, RatesOutsideTheSupportedRangeFail) {
  for (int32_t rate : {0, -8000, 3999, 48001, 1 << 30}) {
    SCOPED_TRACE(rate);
    std::string cause;
    TTSResult r = TTS(TtsConf("ESPEAK", "en"), "hello", rate, &cause);
    EXPECT_EQ(r.err, VEKERRTTSFail);
    EXPECT_TRUE(r.audio.empty());
    EXPECT_NE(cause.find("unsupported sample rate " + std::to_string(rate)), std::string::npos);
  }
}

TEST(TtsDispatch, ReadsTheEngineFromThePublishedConfiguration) {
  {
    vektest::ConfigInstalled none(nullptr);
    std::string cause;
    TTSResult r = TTS("hello", 8000, &cause);
    EXPECT_EQ(r.err, VEKERRTTSFailInit);
    EXPECT_EQ(cause, "the configuration has not been read");
  }
  auto [espeak, err1] = ParseConfig(
      R"(<ZIVAZ version="1"><TTS value="true" name="ESPEAK" voice="en"/></ZIVAZ>)", "/opt/app");
  ASSERT_EQ(err1, nullptr);
  {
    vektest::ConfigInstalled installed(espeak.get());
    TTSResult r = TTS("Hello, how can I help you?", 8000);
    EXPECT_EQ(r.err, nullptr);
    EXPECT_GT(r.audio.size(), 8000u);  // more than half a second
  }
  auto [unknown, err2] =
      ParseConfig(R"(<ZIVAZ version="1"><TTS name="NOPE"/></ZIVAZ>)", "/opt/app");
  ASSERT_EQ(err2, nullptr);
  {
    vektest::ConfigInstalled installed(unknown.get());
    EXPECT_EQ(TTS("hello", 8000).err, VEKERRTTSFailInit);
  }
}

}  // namespace
}  // namespace vek
