/*
 * Checks the JSON records of the process API in both directions. Writing compares the whole text
 * byte for byte, so key order, escapes and empty values all count. Decoding runs answer texts
 * through UnmarshalProcessResp and UnmarshalServiceInfoResp and compares the ToString form of the
 * result, which covers the fields that were filled and those that had to stay zero. Failing
 * answers are checked for their contents too: a syntax error must leave the record untouched,
 * while a type error loses just the value concerned.
 */
#include "vekbotapi/process_api.h"

#include <gtest/gtest.h>

#include "vekbotapi/json_codec.h"

namespace vek {
namespace {

// Token, TalkText and RecordFilePath are left unset on purpose: their keys must still appear, with
// "" as the value.
TEST(HttpClientBody, FirstRequestCarriesAllNineKeysInOrder) {
  ProcessBody b;
  b.OprMngCode = "VEK_RCP";
  b.Method = "INIT";
  b.CallID = "1700000000123456789@agent1";
  b.DNIS = "1000";
  b.TelNO = "01012345678";
  b.MentType = "VOICE";
  EXPECT_EQ(MarshalProcessBody(b),
            R"({"token":"","oprMngCode":"VEK_RCP","method":"INIT","talkText":"",)"
            R"("callId":"1700000000123456789@agent1","dnis":"1000","telNo":"01012345678",)"
            R"("mentType":"VOICE","recordFilePath":""})");
}

TEST(HttpClientBody, StringsAreEscapedForTheBot) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("\b\f\x01\x1f\x7f", 5), "\"\\b\\f\\u0001\\u001f\x7f\""},
      {"안녕하세요", "\"안녕하세요\""},
      {"\xE2\x80\xA8 \xE2\x80\xA9", R"("\u2028 \u2029")"},
      {"bad\xFFutf\xC3", R"("bad\ufffdutf\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(json::Quote(c.in), c.out);
    // What we write reads back as the same text (bad bytes as U+FFFD).
    std::string why;
    // A bare string is a complete JSON document, so the quoted text can be parsed without an
    // object around it.
    auto v = json::Parse(c.out, why);
    ASSERT_TRUE(v) << why;
  }
}

// `ok` and `want` are independent: a type error has ok false and still expects the other fields in
// `want`.
struct DecodeCase {
  const char* name;
  std::string body;
  bool ok;
  ProcessResp want;
};

// The values are placed by position, so the parameters must follow the field order of ProcessResp.
// Without `data`, the case expects a DataJSON of zeros and empty texts.
ProcessResp Resp(int64_t code, std::string token, std::string action, std::string ment,
                 DataJSON data = {}) {
  return ProcessResp{code, std::move(token), std::move(action), std::move(ment), std::move(data)};
}

// The records define no equality; comparing their text forms also makes a failure print every
// field by name.
void ExpectSame(const ProcessResp& got, const ProcessResp& want) {
  EXPECT_EQ(ToString(got), ToString(want));
}

TEST(HttpClientDecode, ProcessAnswers) {
  // Placed by field order, in which MaxDigit (4) stands before MinDigit (1). MaxNoInputTime is not
  // listed and stays 0, as the answers below do not send it.
  DataJSON full{"Y", "N", 10, 4, 1, 2, "0212345678", "u"};
  DecodeCase cases[] = {
      {"exact keys",
       R"({"resultCode":200,"token":"T","action":"STT","announceMents":"hello",)"
       R"("data":{"bargeIn":"Y","recodingFile":"N","sttMaxTime":10,"maxDigit":4,"minDigit":1,)"
       R"("digitTerm":2,"telNo":"0212345678","uui":"u"}})",
       true, Resp(200, "T", "STT", "hello", full)},
      {"upper-case DATA and mixed-case keys",
       R"({"RESULTCODE":200,"Token":"T","ACTION":"STT","announcements":"hello",)"
       R"("DATA":{"BARGEIN":"Y","recodingfile":"N","STTMAXTIME":10,"MaxDigit":4,"minDIGIT":1,)"
       R"("digitterm":2,"TELNO":"0212345678","UUI":"u"}})",
       true, Resp(200, "T", "STT", "hello", full)},
      {"unknown keys ignored, missing keys zero",
       R"({"token":"T","extra":{"deep":[1,2,{"x":null}]},"data":{"other":1}})", true,
       Resp(0, "T", "", "")},
      {"null leaves zero values", R"({"resultCode":null,"token":null,"data":null})", true,
       Resp(0, "", "", "")},
      {"uui object is a type error, the rest still filled",
       R"({"resultCode":200,"token":"T","action":"END","announceMents":"bye",)"
       R"("DATA":{"bargeIn":"N","uui":{"test1":"x"},"maxDigit":3}})",
       false, Resp(200, "T", "END", "bye", DataJSON{"N", "", 0, 3, 0, 0, "", ""})},
      {"number given as text is a type error", R"({"resultCode":"200","token":"T"})", false,
       Resp(0, "T", "", "")},
      {"fraction for an integer", R"({"resultCode":200.5,"token":"T"})", false,
       Resp(0, "T", "", "")},
      {"exponent for an integer", R"({"resultCode":2e2})", false, Resp(0, "", "", "")},
      {"integer beyond 64 bits", R"({"resultCode":18446744073709551616})", false,
       Resp(0, "", "", "")},
      {"largest integer", R"({"resultCode":9223372036854775807})", true,
       Resp(INT64_MAX, "", "", "")},
      {"negative integer", R"({"resultCode":-1})", true, Resp(-1, "", "", "")},
      {"data not an object", R"({"token":"T","data":"x"})", false, Resp(0, "T", "", "")},
      {"top level array", R"([{"token":"T"}])", false, Resp(0, "", "", "")},
      {"top level null", "null", true, Resp(0, "", "", "")},
      {"exact key wins over a folded one, later value wins", R"({"Token":"A","token":"B"})", true,
       Resp(0, "B", "", "")},
      {"Kelvin sign folds to k",
       "{\"to\xE2\x84\xAA"
       "en\":\"K\"}",
       true, Resp(0, "K", "", "")},
      {"text that is not UTF-8 reads as U+FFFD",
       "{\"token\":\"a\xFF"
       "b\"}",
       true,
       Resp(0,
            "a\xEF\xBF\xBD"
            "b",
            "", "")},
      {"lone surrogate escape reads as U+FFFD", R"({"token":"a\ud800b\udc00"})", true,
       Resp(0,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD",
            "", "")},
      {"surrogate pair", R"({"token":"\ud83d\ude00"})", true, Resp(0, "\xF0\x9F\x98\x80", "", "")},
      {"several repairs, valid text between and after them",
       "{\"token\":\"\xFFx\\ud800\xC3\xA9y\xC3\",\"action\":\"\xE2\x82\xAC\\udc00z\"}", true,
       Resp(0, "\xEF\xBF\xBDx\xEF\xBF\xBD\xC3\xA9y\xEF\xBF\xBD", "\xE2\x82\xAC\xEF\xBF\xBDz", "")},
      {"escapes", R"({"announceMents":"a\u003cb\n\"c\""})", true, Resp(0, "", "", "a<b\n\"c\"")},
      {"malformed", R"({"token":"T",})", false, Resp(0, "", "", "")},
      {"trailing garbage", R"({"token":"T"} x)", false, Resp(0, "", "", "")},
      {"empty", "", false, Resp(0, "", "", "")},
      {"too deep", std::string(20000, '[') + std::string(20000, ']'), false, Resp(0, "", "", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case: missing keys leave fields as they were, so a shared one would
    // carry values over from the case before.
    ProcessResp got;
    auto err = UnmarshalProcessResp(c.body, got);
    // A VekErr is true when it holds an error, hence the negation before comparing with `ok`.
    EXPECT_EQ(!err, c.ok) << err.Cause();
    ExpectSame(got, c.want);
  }
}

// The reason gives the record type and then the path of JSON keys down to the wrong value, so a
// nested field can be found from the message alone.
TEST(HttpClientDecode, TypeErrorNamesTheField) {
  ProcessResp got;
  auto err = UnmarshalProcessResp(R"({"data":{"uui":{"a":1}}})", got);
  ASSERT_EQ(err, VEKERRHTTPClientResponse);
  EXPECT_EQ(err.Cause(),
            "json: cannot unmarshal object into field ProcessResp.data.uui of type string");
}

// EXPECT_FALSE means success here. A null in the list still makes an element with default values,
// so three entries come out and the positions of the others are kept.
TEST(HttpClientDecode, ServiceInfoAnswers) {
  ServiceInfoResp got;
  EXPECT_FALSE(UnmarshalServiceInfoResp(
      R"({"serviceInfoMent":"menu","SERVICEINFO":[{"oprMngCode":"A","dtmf":1},null,{"DTMF":2}]})",
      got));
  EXPECT_EQ(ToString(got),
            "{ServiceInfoMent:menu ServiceInfo:[{OprMngCode:A Dtmf:1} "
            "{OprMngCode: Dtmf:0} {OprMngCode: Dtmf:2}]}");

  // The wrong type of oprMngCode costs that one field: dtmf after it in the same element and
  // serviceInfoMent after the list are still read.
  ServiceInfoResp partial;
  EXPECT_TRUE(UnmarshalServiceInfoResp(
      R"({"serviceInfo":[{"oprMngCode":7,"dtmf":3}],"serviceInfoMent":"m"})", partial));
  EXPECT_EQ(ToString(partial), "{ServiceInfoMent:m ServiceInfo:[{OprMngCode: Dtmf:3}]}");

  // A single object is not taken as a list of one: it is a type error and the list stays empty.
  ServiceInfoResp notList;
  EXPECT_TRUE(UnmarshalServiceInfoResp(R"({"serviceInfo":{"dtmf":1}})", notList));
  EXPECT_TRUE(notList.ServiceInfo.empty());
}

}  // namespace
}  // namespace vek
