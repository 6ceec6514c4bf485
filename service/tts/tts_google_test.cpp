// The "GOOGLE" synthesizer (also the engine of an empty name) against gcloud-sim on loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "google_env.h"
#include "speech_options.h"
#include "tts/tts.h"

namespace vek {
namespace {

using gcloudsim::Answer;
using gcloudsim::Api;
using Kind = gcloudsim::Answer::Kind;
using vektest::TtsConf;

// Runs TTS() against a simulated Google service and checks both ends: the audio or error the
// caller gets, and the JSON request the service received. The first test scripts the simulator's
// answer for each case and compares the result with the samples the simulator recorded. The second
// leaves the answers alone and reads back the last request. Both stop at once when the simulator
// environment reports an error.
TEST(TtsGoogle, GivesExactlyTheSamplesOrTheRightFailure) {
  vektest::GoogleSimEnv google;
  ASSERT_EQ(google.error(), "");
  struct Case {
    const char* name;
    std::vector<Answer> script;
    const VekError* status;  // nullptr: audio
    const char* cause;
  } cases[] = {
      {"GOOGLE", {}, nullptr, ""},
      {"", {}, nullptr, ""},
      {"GOOGLE", {Answer::Of(Kind::kEmpty)}, VEKERRTTSFailEmpty, "no audio"},
      {"", {Answer::Of(Kind::kBadBase64)}, VEKERRTTSFail, "not valid base64"},
      {"GOOGLE", {Answer::Of(Kind::kNonRiff)}, VEKERRTTSFail, "not a RIFF/WAVE container"},
      {"GOOGLE", {Answer::Of(Kind::kMalformedJson)}, VEKERRTTSFail, "not a JSON object"},
      {"GOOGLE",
       {Answer::Error(400, "INVALID_ARGUMENT", "Invalid SSML")},
       VEKERRTTSFail,
       "HTTP 400 INVALID_ARGUMENT: Invalid SSML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.name << "\" " << c.cause);
    google.sim().Script(Api::kTts, c.script);
    // The simulator serves all cases and its record keeps growing, so success is measured as one
    // more entry than before this call.
    const size_t before = google.sim().Synthesized().size();
    TTSResult r = TTS(TtsConf(c.name), "안녕하세요", 8000);
    EXPECT_EQ(r.err, c.status);
    // For the audio cases the expected cause is empty, which find() matches at position 0, so this
    // checks only the failures.
    EXPECT_NE(r.err.Cause().find(c.cause), std::string::npos) << r.err;
    if (c.status == nullptr) {
      ASSERT_EQ(google.sim().Synthesized().size(), before + 1);
      EXPECT_EQ(r.audio, google.sim().Synthesized().back());  // no header byte, nothing lost
    } else {
      EXPECT_TRUE(r.audio.empty());
    }
  }
}

TEST(TtsGoogle, SendsTheAnnouncementAsGivenWithTheConfiguredVoice) {
  vektest::GoogleSimEnv google;
  ASSERT_EQ(google.error(), "");
  // The markup, the Korean text and the final newline would each reveal escaping, re-encoding or
  // trimming on the way.
  const std::string text = "<speak>예약을 <emphasis>변경</emphasis>할까요?</speak>\n";
  struct Case {
    std::string lang, voice;
    nlohmann::json sent;
  } cases[] = {
      {"", "", nlohmann::json::parse(R"({"languageCode":"ko-KR","ssmlGender":"FEMALE"})")},
      {"en-US", "en-US-Neural2-F",
       nlohmann::json::parse(
           R"({"languageCode":"en-US","name":"en-US-Neural2-F","ssmlGender":"FEMALE"})")},
  };
  for (const Case& c : cases) {
    TTSConfig conf = TtsConf("GOOGLE", c.voice);
    if (!c.lang.empty()) conf.Lang = c.lang;  // none: the configuration's default
    TTSResult r = TTS(conf, text, 8000);
    ASSERT_EQ(r.err, nullptr) << r.err;
    auto body = nlohmann::json::parse(google.sim().Requests().back().body);
    EXPECT_EQ(body["input"], nlohmann::json({{"ssml", text}}));
    // The whole object is compared, so with no voice configured a "name" field, even an empty one,
    // would fail the first case.
    EXPECT_EQ(body["voice"], c.sent);
    EXPECT_EQ(body["audioConfig"],
              nlohmann::json::parse(R"({"audioEncoding":"LINEAR16","sampleRateHertz":8000})"));
  }
}

}  // namespace
}  // namespace vek
