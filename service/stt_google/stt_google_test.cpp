// The Google recogniser behind the capture's engine seam, against gcloud-sim on loopback.
#include "stt_google/stt_google.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "google_env.h"

namespace vek {
namespace {

using gcloudsim::Answer;
using gcloudsim::Api;
using Kind = gcloudsim::Answer::Kind;

// 9280 bytes are 29 packets of 320, the size of a short captured utterance. The simulator's
// answers come from its script, not from these bytes.
const std::vector<uint8_t> kUtterance(9280, 0x11);

// Goes through RecognizeWith, so the registration of both names is tested along with the
// recogniser. An answer in which nothing was heard and a failed call share one status; only the
// presence of a cause tells them apart.
TEST(GoogleRecogniser, BothNamesGiveTheTranscriptOrAFailureWithItsCause) {
  vektest::GoogleSimEnv google;
  ASSERT_EQ(google.error(), "");
  RegisterGoogleEngine();
  STTConfig conf;
  struct Case {
    const char* name;
    std::vector<Answer> script;
    std::string text;
    // Compared with the returned error by identity of the error value, so VEKERRSTTFail matches
    // with or without a cause attached.
    const VekError* status;
    std::optional<std::string> cause;  // a part of it; nothing: no cause of its own
  } cases[] = {
      {"GOOGLE", {}, "예약을 변경하고 싶어요", VEKERRSTTOK, std::nullopt},
      {"GCLOUD", {}, "예약을 변경하고 싶어요", VEKERRSTTOK, std::nullopt},
      {"GOOGLE", {Answer::Of(Kind::kEmpty)}, "", VEKERRSTTFail, std::nullopt},
      {"GCLOUD", {Answer::Of(Kind::kNoAlternatives)}, "", VEKERRSTTFail, std::nullopt},
      {"GOOGLE",
       {Answer::Error(400, "INVALID_ARGUMENT", "Invalid recognition 'config': bad encoding")},
       "",
       VEKERRSTTFail,
       "HTTP 400 INVALID_ARGUMENT: Invalid recognition 'config': bad encoding"},
      {"GCLOUD", {Answer::Of(Kind::kMalformedJson)}, "", VEKERRSTTFail, "not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty script leaves the simulator to its ordinary answer, the transcript expected in the
    // first two cases.
    google.sim().Script(Api::kSpeech, c.script);
    STTEngineResult r = RecognizeWith(c.name, kUtterance, conf);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.err, c.status);
    if (c.status == VEKERRSTTFail) {
      EXPECT_EQ(r.err.GetError().has_value(), c.cause.has_value()) << r.err;
      if (c.cause) {
        EXPECT_NE(r.err.Cause().find(*c.cause), std::string::npos) << r.err;
      }
    }
  }
}

TEST(GoogleRecogniser, LanguageIsKoreanUnlessTheSttElementSaysOtherwise) {
  vektest::GoogleSimEnv google;
  ASSERT_EQ(google.error(), "");
  for (const char* lang : {"", "en-US"}) {
    STTConfig conf;  // no lang: the configuration's default
    // The empty string means that Lang is left untouched, so the default "ko-KR" is tested rather
    // than an empty language.
    if (*lang) conf.Lang = lang;
    ASSERT_EQ(RecognizeGoogle(kUtterance, conf).err, VEKERRSTTOK);
    auto body = nlohmann::json::parse(google.sim().Requests().back().body);
    EXPECT_EQ(body["config"]["languageCode"], *lang ? lang : "ko-KR");
  }
}

TEST(GoogleRecogniser, WithoutCredentialsEveryUtteranceFailsWithTheReason) {
  vektest::GoogleSimEnv google;
  unsetenv("GOOGLE_APPLICATION_CREDENTIALS");
  setenv("GCE_METADATA_HOST", "127.0.0.1:1", 1);  // nothing listens on port 1
  // A token obtained earlier in the process could otherwise stand in for the credentials removed
  // here.
  gcloud::ForgetToken();
  STTEngineResult r = RecognizeGoogle(kUtterance, {});
  EXPECT_EQ(r.err, VEKERRSTTFail);
  // rfind with position 0 matches only at the start, so the cause must begin with this reason.
  EXPECT_EQ(r.err.Cause().rfind("no Google credentials found", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vek
