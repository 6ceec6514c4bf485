// The request bodies and the reading of the two APIs' answers, and the base64 they carry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gcloud/base64.h"
#include "gcloud/speech_api.h"
#include "gcloud/tts_api.h"

namespace vek::gcloud {
namespace {

// Each row pins three outcomes apart: a body of the wrong shape (ok false), a well-formed answer
// with no alternative anywhere (ok, not heard), and a heard one. A first alternative without a
// transcript still counts as heard, with an empty transcript, while a transcript that is a number
// fails the whole body. Unknown fields, and a requestId of either type, change nothing.
TEST(RecognizeAnswer, FirstResultWithAnAlternativeGivesItsFirstTranscript) {
  struct Case {
    const char* body;
    bool ok;
    bool heard;
    const char* transcript;
  } cases[] = {
      {R"({"results":[{"alternatives":[{"transcript":"a","confidence":0.9},{"transcript":"b"}]}]})",
       true, true, "a"},
      // The first result without alternatives, the second with two: the second's first.
      {R"({"results":[{"resultEndTime":"1s"},{"alternatives":[{"transcript":"c"},{"transcript":"d"}]}]})",
       true, true, "c"},
      {R"({"results":[{"alternatives":[]},{"alternatives":[{"transcript":"e"}]}]})", true, true,
       "e"},
      {R"({"results":[{"alternatives":[{"confidence":0.5}]}]})", true, true, ""},
      {R"({"results":[{"alternatives":[{"transcript":"f","words":[]}],"channelTag":1}],"totalBilledTime":"3s","requestId":"42"})",
       true, true, "f"},
      {R"({"results":[{"alternatives":[{"transcript":"g"}]}],"requestId":42})", true, true, "g"},
      {"{}", true, false, ""},
      {R"({"results":[]})", true, false, ""},
      {R"({"results":null})", true, false, ""},
      {R"({"results":[{"resultEndTime":"1s"},{"alternatives":[]}]})", true, false, ""},
      {R"({"totalBilledTime":"0s"})", true, false, ""},
      {"", false, false, ""},
      {"[]", false, false, ""},
      {R"({"results":{}})", false, false, ""},
      {R"({"results":[1]})", false, false, ""},
      {R"({"results":[{"alternatives":{}}]})", false, false, ""},
      {R"({"results":[{"alternatives":["x"]}]})", false, false, ""},
      {R"({"results":[{"alternatives":[{"transcript":7}]}]})", false, false, ""},
      {R"({"results":[{"alternatives":[{"transcript":"h"}]})", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    RecognizeAnswer a = ParseRecognizeAnswer(c.body);
    EXPECT_EQ(a.ok, c.ok) << a.error;
    EXPECT_EQ(a.heard, c.heard);
    EXPECT_EQ(a.transcript, c.transcript);
    // An error text is present exactly when the parse failed, so callers may pass it on without a
    // check of their own.
    EXPECT_EQ(a.error.empty(), c.ok);
  }
}

// The five bytes include 0x00 and 0xff, so a body built through C strings or text conversion would
// show up here. They encode as two groups: 00 ff 10 gives AP8Q, and 80 7f gives gH8 plus one
// padding character.
TEST(RecognizeRequest, CarriesExactlyTheSettingsAndTheAudioUnchanged) {
  const std::vector<uint8_t> pcm = {0x00, 0xff, 0x10, 0x80, 0x7f};
  // Both sides are compared as parsed JSON, so key order and spacing are free, but an extra or
  // absent field fails.
  auto j = nlohmann::json::parse(RecognizeRequest(pcm, "ko-KR"));
  EXPECT_EQ(
      j,
      nlohmann::json::parse(
          R"({"config":{"encoding":"LINEAR16","sampleRateHertz":8000,"languageCode":"ko-KR"},"audio":{"content":"AP8QgH8="}})"));
  // The JSON library compares numbers by value, so 8000.0 would pass the comparison above; this
  // asks for an integer.
  EXPECT_TRUE(j["config"]["sampleRateHertz"].is_number_integer());
  // A quote inside the language code must come back unchanged, which holds only if the request is
  // escaped as JSON.
  EXPECT_EQ(nlohmann::json::parse(RecognizeRequest(pcm, "en-\"US"))["config"]["languageCode"],
            "en-\"US");
}

// The leading space, the bare ampersand and the final newline must survive: the text is neither
// trimmed nor escaped as XML, only as JSON. With an empty voice name the "name" key is absent, not
// empty.
TEST(SynthesizeRequest, SendsTheTextAsSsmlExactlyAndNamesAVoiceOnlyWhenGiven) {
  const std::string text = " <speak>Tom & Jerry <break time=\"1s\"/></speak>\n";
  auto j = nlohmann::json::parse(SynthesizeRequest(text, {"ko-KR", ""}, 8000));
  EXPECT_EQ(
      j,
      nlohmann::json::parse(
          R"({"input":{"ssml":" <speak>Tom & Jerry <break time=\"1s\"/></speak>\n"},"voice":{"languageCode":"ko-KR","ssmlGender":"FEMALE"},"audioConfig":{"audioEncoding":"LINEAR16","sampleRateHertz":8000}})"));
  auto named = nlohmann::json::parse(SynthesizeRequest("hi", {"en-GB", "en-GB-Wavenet-A"}, 16000));
  EXPECT_EQ(named["voice"],
            nlohmann::json::parse(
                R"({"languageCode":"en-GB","name":"en-GB-Wavenet-A","ssmlGender":"FEMALE"})"));
  EXPECT_EQ(named["audioConfig"]["sampleRateHertz"], 16000);
  // The empty string is the failure signal that Synthesize in gcloud.cpp tests for before it posts
  // anything.
  EXPECT_EQ(SynthesizeRequest("\xff\xfe", {"ko-KR", ""}, 8000), "");  // JSON cannot carry it
}

// The container is 48 bytes, a 44-byte header and four bytes of samples. The explicit lengths 28
// and 20 are needed because the pieces hold zero bytes, at which a plain literal would end.
TEST(SynthesizeAnswer, DecodesTheContainerAndHandsOnOnlyTheSamples) {
  // RIFF....WAVEfmt  (16) PCM mono 8000 Hz 16 bits, data (4): 01 02 03 04
  const std::string wav =
      std::string("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0", 28) +
      std::string("\x80\x3e\0\0\x02\0\x10\0data\x04\0\0\0\x01\x02\x03\x04", 20);
  const std::string good = nlohmann::json{{"audioContent", Base64Encode(wav)}}.dump();
  SynthesizeAnswer a = ParseSynthesizeAnswer(good, 8000);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.pcm, (std::vector<uint8_t>{1, 2, 3, 4}));

  struct Case {
    // The body is an owning string because some rows come from dump(), whose temporary result
    // would leave a bare pointer dangling.
    std::string body;
    bool ok;
    const char* error;
  } cases[] = {
      {"{}", true, ""},
      {R"({"audioContent":""})", true, ""},
      {R"({"audioContent":"!!"})", false, "not valid base64"},
      {R"({"audioContent":"AAEC AwQ="})", false, "not valid base64"},
      {R"({"audioContent":7})", false, "not a text"},
      {nlohmann::json{{"audioContent", Base64Encode(wav.substr(44))}}.dump(), false, "RIFF/WAVE"},
      {good, false, "16000 Hz"},  // read as an answer for 16 kHz
      {"not json", false, "not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The body that decodes at 8000 is asked for at 16000 here, so a rate that differs from the
    // request is an error and the audio is not handed on at the wrong speed.
    SynthesizeAnswer b = ParseSynthesizeAnswer(c.body, c.body == good ? 16000 : 8000);
    EXPECT_EQ(b.ok, c.ok);
    // Holds for the successful rows too: a missing or empty audioContent is a valid answer with no
    // samples.
    EXPECT_TRUE(b.pcm.empty());
    EXPECT_NE(b.error.find(c.error), std::string::npos) << b.error;
  }
}

TEST(Base64, StrictDecodingAndTheUrlSafeForm) {
  EXPECT_EQ(Base64Encode(std::string_view("")), "");
  EXPECT_EQ(Base64Encode(std::string_view("ab")), "YWI=");
  auto d = Base64Decode("YWI=");
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(d->begin(), d->end()), "ab");
  // Lengths 3 and 5 break the multiple-of-four rule; the others have four or eight characters and
  // fail on a space, an exclamation mark, or an equals sign before the final padding.
  for (const char* bad : {"YWI", "Y=WI", "YW I", "YWI==", "====", "YW!=", "YWI=YWI="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
  // These bits split into the values 62, 63, 63, 62, the two characters in which the alphabets
  // differ: "+//+" in the standard form, "-__-" here.
  const std::string bytes = "\xfb\xff\xfe";
  EXPECT_EQ(Base64UrlEncode(bytes), "-__-");
  EXPECT_EQ(Base64UrlDecode("-__-"), bytes);
  EXPECT_EQ(Base64UrlDecode("YWI"), "ab");
  // The URL-safe decoder refuses the standard alphabet and padding instead of accepting both
  // forms.
  EXPECT_FALSE(Base64UrlDecode("+//+"));
  EXPECT_FALSE(Base64UrlDecode("YWI="));
}

}  // namespace
}  // namespace vek::gcloud
