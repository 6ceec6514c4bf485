/*
 * Checks the script parser, the script loader and the bot's JSON reading and writing. The parser
 * tests hand text to ParseScript and compare the resulting turns, defaults and error messages; the
 * loader tests go through files on disk, one of them the demo script. The wire tests pair each
 * botsim function with its counterpart in the service: an answer written here is read by
 * vek::UnmarshalProcessResp, and a request written by vek::MarshalProcessBody is read here. A
 * change to the format on one side only therefore shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include "script.h"
#include "tempdir.h"
#include "wire.h"

namespace botsim {
namespace {

// One text mixes a comment, a blank line, a CRLF ending, uneven spacing and an upper-case key, so
// the tolerant parts of the format are tested along with the values.
TEST(BotsimScript, ReadsTurnsOptionsAndFinal) {
  std::string why;
  auto s = ParseScript(
      "# a comment\n"
      "\n"
      "  INIT  STT   bargeIn=Y | Hello | there  \r\n"
      "STT DTMF maxDigit=4 MINDIGIT=2 digitTerm=35 sttMaxTime=10 telNo=0212345678 uui=u1 "
      "recodingFile=Y resultCode=201 delayMs=1500 status=503 | Digits, please.\n"
      "* TRANSFER telNo=100\n"
      "@final telNo=9 resultCode=300 | Bye now.\n",
      why);
  ASSERT_TRUE(s) << why;
  ASSERT_EQ(s->turns.size(), 3u);

  const Turn& a = s->turns[0];
  EXPECT_EQ(a.line, 3);
  EXPECT_EQ(a.expect, "INIT");
  EXPECT_EQ(a.answer.Action, "STT");
  EXPECT_EQ(a.answer.AnnounceMents, "Hello | there");  // only the first bar splits
  EXPECT_EQ(a.answer.Data.BargeIn, "Y");
  // The first turn sets no resultCode, status or delayMs, so these three checks pin the defaults
  // 200, 200 and 0.
  EXPECT_EQ(a.answer.ResultCode, 200);
  EXPECT_EQ(a.httpStatus, 200);
  EXPECT_EQ(a.delay.count(), 0);

  const Turn& b = s->turns[1];
  EXPECT_EQ(b.answer.Data.BargeIn, "N");  // the default
  EXPECT_EQ(b.answer.Data.MaxDigit, 4);
  // The text spells this key MINDIGIT, so the check fails if keys become case-sensitive.
  EXPECT_EQ(b.answer.Data.MinDigit, 2);
  EXPECT_EQ(b.answer.Data.DigitTerm, 35);
  EXPECT_EQ(b.answer.Data.STTMaxTime, 10);
  EXPECT_EQ(b.answer.Data.TelNo, "0212345678");
  EXPECT_EQ(b.answer.Data.UUI, "u1");
  EXPECT_EQ(b.answer.Data.RecodingFile, "Y");
  EXPECT_EQ(b.answer.ResultCode, 201);
  EXPECT_EQ(b.delay.count(), 1500);
  EXPECT_EQ(b.httpStatus, 503);
  EXPECT_EQ(b.answer.AnnounceMents, "Digits, please.");

  EXPECT_EQ(s->turns[2].expect, "*");
  // A turn without any "|" is valid and announces nothing.
  EXPECT_EQ(s->turns[2].answer.AnnounceMents, "");

  // The @final line names no action; its first word is already a key, and END is filled in by the
  // parser.
  EXPECT_EQ(s->final.answer.Action, "END");
  EXPECT_EQ(s->final.answer.AnnounceMents, "Bye now.");
  EXPECT_EQ(s->final.answer.Data.TelNo, "9");
  EXPECT_EQ(s->final.answer.ResultCode, 300);
}

// The text also lacks a closing line break, so the last line must be parsed without one.
TEST(BotsimScript, FinalAnswerDefaultsToGoodbye) {
  std::string why;
  auto s = ParseScript("INIT END | Bye", why);
  ASSERT_TRUE(s) << why;
  EXPECT_EQ(s->final.answer.Action, "END");
  EXPECT_EQ(s->final.answer.AnnounceMents, "Goodbye.");
  EXPECT_EQ(s->final.expect, "*");
}

// Messages are compared whole, so a change of wording in the parser has to be made here too.
// Numeric limits are tried one step outside the range: 600001 for delayMs, 199 and 600 for status.
// A maxDigit of 99999999999 does not fit a 32-bit int and is reported as not a number.
TEST(BotsimScript, RejectsBadLinesWithTheirNumber) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "script has no turns"},
      {"# only a comment\n", "script has no turns"},
      {"@final | bye\n", "script has no turns"},
      {"INIT\n", "line 1: missing action after the method"},
      {"INIT | hello\n", "line 1: missing action after the method"},
      {"| hello\n", "line 1: missing method before \"|\""},
      {"\nINIT STT colour=red\n", "line 2: unknown key \"colour\""},
      {"INIT STT maxDigit\n", "line 1: expected key=value, got \"maxDigit\""},
      {"INIT STT =4\n", "line 1: expected key=value, got \"=4\""},
      {"INIT STT maxDigit=four\n", "line 1: maxDigit: not a number"},
      {"INIT STT maxDigit=99999999999\n", "line 1: maxDigit: not a number"},
      {"INIT STT delayMs=-1\n", "line 1: delayMs: must be 0 to 600000"},
      {"INIT STT delayMs=600001\n", "line 1: delayMs: must be 0 to 600000"},
      {"INIT STT status=199\n", "line 1: status: must be an HTTP status from 200 to 599"},
      {"INIT STT status=600\n", "line 1: status: must be an HTTP status from 200 to 599"},
      {"IN\"IT STT\n", "line 1: bad method \"IN\"IT\""},
      {"INIT S\\T\n", "line 1: bad action \"S\\T\""},
      {"@finale | x\nINIT STT\n", "line 1: unknown directive \"@finale\""},
      {"INIT STT\n@final | a\n@final | b\n", "line 3: second @final line"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a message left by the previous case cannot satisfy the next
    // one.
    std::string why;
    EXPECT_FALSE(ParseScript(c.text, why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(BotsimScript, LimitsSizeAndTurns) {
  std::string why;
  // The text is a single long comment, one byte over the limit. It would otherwise fail with
  // "script has no turns", so finding "larger than" shows that the size is what rejected it.
  EXPECT_FALSE(ParseScript(std::string(kMaxScriptBytes + 1, '#'), why));
  EXPECT_NE(why.find("larger than"), std::string::npos);

  std::string many;
  for (size_t i = 0; i <= kMaxTurns; ++i) many += "* STT\n";
  EXPECT_FALSE(ParseScript(many, why));
  EXPECT_EQ(why, "line " + std::to_string(kMaxTurns + 1) + ": more than " +
                     std::to_string(kMaxTurns) + " turns");
}

TEST(BotsimScript, LoadsAFileAndNamesItInErrors) {
  vektest::TempDir dir;
  std::string why;
  auto s = LoadScript(dir.Write("good.txt", "INIT STT | Hi\n"), why);
  ASSERT_TRUE(s) << why;
  EXPECT_EQ(s->turns.size(), 1u);

  std::string bad = dir.Write("bad.txt", "INIT\n");
  EXPECT_FALSE(LoadScript(bad, why));
  // LoadScript puts the path in front of the parser's own message, which keeps its line number.
  EXPECT_EQ(why, bad + ": line 1: missing action after the method");

  EXPECT_FALSE(LoadScript((dir.path() / "missing.txt").string(), why));
  EXPECT_NE(why.find("cannot open"), std::string::npos);
}

TEST(BotsimScript, DemoScriptWalksGreetingDigitsGoodbye) {
  std::string why;
  // BOTSIM_SCRIPTS_DIR is joined to the file name by the compiler, so the build must define it as
  // a quoted string literal.
  auto s = LoadScript(BOTSIM_SCRIPTS_DIR "/demo.txt", why);
  ASSERT_TRUE(s) << why;
  ASSERT_EQ(s->turns.size(), 3u);
  EXPECT_EQ(s->turns[0].expect, "INIT");
  EXPECT_EQ(s->turns[0].answer.Action, "STT");
  EXPECT_EQ(s->turns[0].answer.Data.BargeIn, "N");
  EXPECT_EQ(s->turns[1].expect, "STT");
  EXPECT_EQ(s->turns[1].answer.Action, "DTMF");
  EXPECT_EQ(s->turns[1].answer.Data.MaxDigit, 4);
  EXPECT_EQ(s->turns[2].expect, "DTMF");
  EXPECT_EQ(s->turns[2].answer.Action, "END");
  for (const auto& t : s->turns) EXPECT_FALSE(t.answer.AnnounceMents.empty());
}

TEST(BotsimWire, AnswerReadsBackThroughTheServiceDecoder) {
  vek::ProcessResp r;
  r.ResultCode = 200;
  r.Token = "botsim-7";
  r.Action = "DTMF";
  r.AnnounceMents = "Press <1> & \"2\"\n";
  // Filled by position: reordering the fields of the record silently changes which key each value
  // belongs to.
  r.Data = {"N", "rec", 10, 4, 1, 35, "0212345678", "u\\1"};
  std::string body = MarshalProcessResp(r);
  // The announcement contains a line break, which must leave as the two characters \n, never as a
  // raw one.
  EXPECT_EQ(body.find('\n'), std::string::npos);
  EXPECT_NE(body.find(R"(Press \u003c1\u003e \u0026 \"2\"\n)"), std::string::npos) << body;
  // rfind with position 0 can match only at the start, so this pins the first keys and their
  // order.
  EXPECT_EQ(body.rfind(R"({"resultCode":200,"token":"botsim-7","action":"DTMF",)", 0), 0u) << body;

  vek::ProcessResp back;
  ASSERT_EQ(vek::UnmarshalProcessResp(body, back), nullptr);
  EXPECT_EQ(vek::ToString(back), vek::ToString(r));
}

TEST(BotsimWire, RequestDecodingMatchesTheServiceWriter) {
  // Also filled by position. The "<" in the talk text makes the decoder undo whatever escaping the
  // service's writer applies.
  vek::ProcessBody sent{"t", "VEK_RCP", "STT", "a<b", "c1", "1000", "010", "VOICE", ""};
  vek::ProcessBody got;
  ASSERT_EQ(DecodeProcessBody(vek::MarshalProcessBody(sent), got), std::nullopt);
  EXPECT_EQ(vek::ToString(got), vek::ToString(sent));

  // Neither key has the letter case of the wire format, and "extra" is unknown: the first two must
  // still fill their fields and the third must be passed over.
  vek::ProcessBody folded;
  ASSERT_EQ(DecodeProcessBody(R"({"CALLID":"x","Method":"INIT","extra":[1]})", folded),
            std::nullopt);
  EXPECT_EQ(folded.CallID, "x");
  EXPECT_EQ(folded.Method, "INIT");

  struct Case {
    const char* body;
    const char* why;  // a part of the reason
  } bad[] = {
      {"", ""},
      {"{", ""},
      {"[]", "a JSON array, not an object"},
      {"null", "null, not an object"},
      {"\"x\"", "a JSON string, not an object"},
      {R"({"callId":5})", "callId"},
      {R"({"talkText":{}})", "talkText"},
  };
  for (const auto& c : bad) {
    vek::ProcessBody b;
    auto why = DecodeProcessBody(c.body, b);
    // Must stop the test when no reason came back, since the next check dereferences it.
    ASSERT_TRUE(why) << c.body;
    EXPECT_NE(why->find(c.why), std::string::npos) << c.body << " -> " << *why;
  }
}

}  // namespace
}  // namespace botsim
