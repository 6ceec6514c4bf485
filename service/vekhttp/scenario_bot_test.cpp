// The built-in scenario bot, served over loopback by the service's HTTP server and driven by the
// service's own HTTP client.
#include "vekhttp/scenario_bot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "log_capture.h"
#include "vekbotapi/json_codec.h"
#include "vekconf/vekconf.h"
#include "vekhttp/scenario_format.h"
#include "vekhttpclient/vekhttpclient.h"
#include "vekhttpserver/http_server.h"
#include "veklog/veklog.h"

namespace vek {
namespace {

constexpr const char* kScenarios = R"(<ZIVAZ>
  <DNIS dnis="1000">
    <SCENARIOORDER method="START" value="entry zero"/>
    <SCENARIOORDER method="STT" value="Hello &lt;caller&gt;" bargeIn="Y" sttMaxTime="7" maxDigit="3"
                   maxWaitTime="9" voiceName="2" speed="110" volume="80" pitch="5" apath="greet.wav"/>
    <SCENARIOORDER method="DTMF" value="Enter your code" bargeIn="N" sttMaxTime="5" maxDigit="4"
                   maxWaitTime="6" voiceName="1" speed="100" volume="90" pitch="3" apath="code.wav"/>
  </DNIS>
  <DNIS dnis="2000">
    <SCENARIOORDER method="START" value="zero"/>
    <SCENARIOORDER method="STT" value="only a greeting"/>
  </DNIS>
</ZIVAZ>)";

constexpr const char* kUUI = R"({"test1":"testdata1231","test2":123,"test3":0.1})";
// Thirteen digits, the length that the 23-character minimum of a token is reckoned with below.
constexpr int64_t kNowMs = 1700000000999;

// The process log, written to a temporary directory at every level so that lines can be checked.
// Never removed: the server's tasks may log until the process ends.
vektest::LogCapture& Logged() {
  static auto* log = new vektest::LogCapture;
  return *log;
}

// The defaults describe a request that got no answer, so Post can return the object as it is on
// any early exit.
struct Answer {
  bool answered = false;  // false: the connection ended without an answer
  long status = 0;
  std::string body;
  json::Value json;  // the body parsed, when it is JSON
};

class ScenarioBot : public ::testing::Test {
 protected:
  // The log capture is set up first, so that what the bot and the server log is caught. The clock
  // is set before the server starts because SetClock takes no lock, while requests read the clock
  // from the server's side.
  void SetUp() override {
    Logged();
    auto [config, err] = ParseConfig(kScenarios, "/");
    ASSERT_EQ(err, nullptr);
    config_ = std::move(config);
    bot_ = std::make_unique<ScenarioSession>(ScenarioBotOptions{config_->ScenarioMap});
    bot_->SetClock([] { return kNowMs; });
    router_.HandleFunc("POST", "/platform/api/call/process",
                       [this](HttpResponse& w, const HttpRequest& r) { bot_->BOTPFunc(w, r); });
    Start(HttpServerOptions{});
  }
  // Port 0 asks the system for a free port, which Post reads back from the server. Listen must
  // succeed before Serve is started on its own thread.
  void Start(HttpServerOptions options) {
    server_ = std::make_unique<HttpServer>(router_, options);
    ASSERT_EQ(server_->Listen("127.0.0.1", 0), nullptr);
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  void TearDown() override {
    // Stop makes Serve return; waiting for the future before that would block for good.
    server_->Stop();
    EXPECT_EQ(serving_.get(), nullptr);
  }

  // Each call makes its own client, so several threads may post at once. A client that cannot be
  // made and a connection that ends without an answer both leave `answered` false.
  Answer Post(const std::string& body) {
    Answer a;
    auto c = NewVekHttpClient(
        "POST",
        "http://127.0.0.1:" + std::to_string(server_->Port()) + "/platform/api/call/process", body);
    if (!c) return a;
    // No test here is about the client's time-out: a loaded machine (a sanitizer build, every
    // core busy) may take seconds over a large post, which the client's default would cut short.
    c->SetTimeout(std::chrono::seconds(60));
    c->Request.AddHeader("Content-Type", kProcessContentType);
    auto [answer, why] = c->Do(c->Request);
    if (!answer) return a;
    a.answered = true;
    a.status = answer->StatusCode;
    a.body = answer->Body;
    std::string err;
    // A body that is not JSON, such as the empty one, leaves `json` at its default while `body`
    // still holds the exact text.
    if (auto v = json::Parse(a.body, err)) a.json = *v;
    return a;
  }

  // A request body as a relay client or a test sends it; `data` is JSON text or empty for none.
  static std::string Body(const std::string& method, const std::string& token,
                          const std::string& talk, const std::string& dnis,
                          const std::string& telNo, const std::string& data,
                          const std::string& callId = "1700000000123456789@agent1") {
    // The named texts are quoted, but `data` is pasted in as it stands, so a test can send a value
    // of the wrong type. An empty `data` leaves the key out altogether, which the bot treats
    // differently from "{}".
    std::string b = "{\"token\":" + json::Quote(token) +
                    ",\"oprMngCode\":\"VEK_RCP\",\"method\":" + json::Quote(method) +
                    ",\"talkText\":" + json::Quote(talk) + ",\"callId\":" + json::Quote(callId) +
                    ",\"dnis\":" + json::Quote(dnis) + ",\"telNo\":" + json::Quote(telNo) +
                    ",\"mentType\":\"VOICE\"";
    if (!data.empty()) b += ",\"data\":" + data;
    return b + "}";
  }

  // The server is declared after the bot and the router it calls into, so it is destroyed before
  // them.
  std::unique_ptr<VekConfig> config_;
  std::unique_ptr<ScenarioSession> bot_;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::future<VekErr> serving_;
};

// The whole body is compared, which fixes the order of the keys, the empty defaults and the final
// line break. Apart from the echoed token and phone number, the branch itself sets just the result
// code and the 10 for sttMaxTime.
TEST_F(ScenarioBot, HangupAcknowledgesTheToken) {
  Answer a = Post(Body("HANGUP", "T-1", "bye", "1000", "0101", "{}"));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            std::string(R"({"resultCode":200,"token":"T-1","action":"","announceMents":"",)") +
                R"("announceFilePath":"","DATA":{"bargeIn":"","recodingFile":"","sttMaxTime":10,)" +
                R"("maxDigit":0,"minDigit":0,"digitTerm":0,"telNo":"0101","voiceName":"",)" +
                R"("speed":"","volume":"","pitch":"","endCharacter":null,"maxNoInputTime":0,)" +
                R"("uui":)" + kUUI + "}}\n");
}

// The token is "1700000000123456789" followed by "1700000000999", cut after 8, 2 and 13
// characters. The entry's maxWaitTime of 9 is sent as maxNoInputTime, and its numbers for voice,
// speed, volume and pitch are sent as text. The file name greet.wav is not sent, since a greeting
// leaves announceFilePath empty.
TEST_F(ScenarioBot, GreetingAnswersEntryOneWithANewToken) {
  Answer a = Post(Body("INIT", "", "", "1000", "0101", R"({"use":false})"));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(
      a.body,
      std::string(R"({"resultCode":200,"token":"17000000-00-1234567891700","action":"STT",)") +
          R"("announceMents":"Hello \u003ccaller\u003e","announceFilePath":"","DATA":{)" +
          R"("bargeIn":"Y","recodingFile":"Y","sttMaxTime":7,"maxDigit":3,"minDigit":0,)" +
          R"("digitTerm":0,"telNo":"0101","voiceName":"2","speed":"110","volume":"80",)" +
          R"("pitch":"5","endCharacter":null,"maxNoInputTime":9,"uui":)" + kUUI + "}}\n");
  // The stored status is the action of entry 0, "START", although the answer carries the action of
  // entry 1, "STT".
  ResStatus want;
  want.Count = 1;
  want.Status = "START";
  want.PreEventNum = 1;
  EXPECT_EQ(bot_->GetSession("17000000-00-1234567891700"), want);
}

// Naming a peer changes the announcement but not the rest: the action still comes from entry 1 and
// the token is made as usual.
TEST_F(ScenarioBot, GreetingOfARelayClientNamingItsPeer) {
  Answer a = Post(Body("INIT", "", "", "1000", "0101", R"({"use":false,"token":"PEER"})"));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.json["announceMents"], "고객 연결 성공");
  EXPECT_EQ(a.json["token"], "17000000-00-1234567891700");
  EXPECT_EQ(a.json["action"], "STT");
  // Equality with a zero record shows that no record was stored for this token.
  EXPECT_EQ(bot_->GetSession("17000000-00-1234567891700"), ResStatus{});
}

// With empty talk text and no relay the follow-up branch copies entry 2. Unlike a greeting, it
// keeps the caller's token and sends the announcement file. The customer's number starts empty and
// is set by this first follow-up.
TEST_F(ScenarioBot, FollowUpAnswersEntryTwo) {
  EXPECT_EQ(bot_->CustomerTelno(), "");
  Answer a = Post(Body("STT", "T-1", "", "1000", "0101", "{}"));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.body,
            std::string(R"({"resultCode":200,"token":"T-1","action":"DTMF",)") +
                R"("announceMents":"Enter your code","announceFilePath":"code.wav","DATA":{)" +
                R"("bargeIn":"N","recodingFile":"Y","sttMaxTime":5,"maxDigit":4,"minDigit":0,)" +
                R"("digitTerm":0,"telNo":"0101","voiceName":"1","speed":"100","volume":"90",)" +
                R"("pitch":"3","endCharacter":null,"maxNoInputTime":6,"uui":)" + kUUI + "}}\n");
  EXPECT_EQ(bot_->CustomerTelno(), "0101");
  // "DTMF" takes the same path as "STT": the code singles out just "INIT" and "HANGUP" by name.
  Post(Body("DTMF", "T-2", "", "1000", "0202", "{}"));
  EXPECT_EQ(bot_->CustomerTelno(), "0101");  // fixed by the first follow-up
}

// Talk text without relay matches none of the bot's branches. The result code stays 0 and the
// token is not echoed, yet the phone number and the fixed object are there because they are added
// after the branches.
TEST_F(ScenarioBot, TalkWithoutRelayGetsAnEmptyAnswer) {
  Answer a = Post(Body("STT", "T-1", "something", "1000", "0101", R"({"use":false})"));
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(a.body,
            std::string(R"({"resultCode":0,"token":"","action":"","announceMents":"",)") +
                R"("announceFilePath":"","DATA":{"bargeIn":"","recodingFile":"","sttMaxTime":0,)" +
                R"("maxDigit":0,"minDigit":0,"digitTerm":0,"telNo":"0101","voiceName":"",)" +
                R"("speed":"","volume":"","pitch":"","endCharacter":null,"maxNoInputTime":0,)" +
                R"("uui":)" + kUUI + "}}\n");
}

TEST_F(ScenarioBot, RelayPassesTextBetweenTwoConversations) {
  // A speaks; the text is queued for B and echoed to A.
  Answer a1 = Post(Body("STT", "A", "hello", "1000", "0101", R"({"use":true,"token":"B"})"));
  ASSERT_TRUE(a1.answered);
  EXPECT_EQ(a1.json["announceMents"], "hello");
  EXPECT_EQ(a1.json["action"], "DTMF");
  // B had no record, so its count goes from 0 to 1. Queuing sets just the count and the text,
  // which leaves the status empty.
  ResStatus b1;
  b1.Count = 1;
  b1.TransLateText = "hello";
  EXPECT_EQ(bot_->GetSession("B"), b1);
  // Speaking writes to the other side's record, so A still has none of its own.
  EXPECT_EQ(bot_->GetSession("A"), ResStatus{});

  // B speaks: B hears A's "hello"; B's text waits for A; B's queue becomes the follow-up entry.
  Answer b2 = Post(Body("STT", "B", "fine", "1000", "0202", R"({"use":true,"token":"A"})"));
  ASSERT_TRUE(b2.answered);
  EXPECT_EQ(b2.json["announceMents"], "hello");
  ResStatus a2;
  a2.Count = 1;
  a2.TransLateText = "fine";
  EXPECT_EQ(bot_->GetSession("A"), a2);
  // B's count goes from 1 to 2, because hearing a text also counts. The status and the text now
  // come from entry 2.
  ResStatus b3;
  b3.Count = 2;
  b3.Status = "DTMF";
  b3.TransLateText = "Enter your code";
  EXPECT_EQ(bot_->GetSession("B"), b3);

  // A asks again without speaking and hears B's "fine".
  Answer a3 = Post(Body("STT", "A", "", "1000", "0101", R"({"use":true,"token":"B"})"));
  ASSERT_TRUE(a3.answered);
  EXPECT_EQ(a3.json["announceMents"], "fine");
  ResStatus a4;
  // A's count rises from 1 to 2 in the same way.
  a4.Count = 2;
  a4.Status = "DTMF";
  a4.TransLateText = "Enter your code";
  EXPECT_EQ(bot_->GetSession("A"), a4);
  // A sent no talk text, so nothing was queued and B's record is unchanged.
  EXPECT_EQ(bot_->GetSession("B"), b3);

  std::string log = Logged().Text();
  EXPECT_NE(log.find(": >>> hello\n"), std::string::npos);  // A is the customer (first follow-up)
  EXPECT_NE(log.find(": <<< fine\n"), std::string::npos);
  EXPECT_NE(log.find(": <<< hello\n"), std::string::npos);
  // These three lines show the rule for the spoken text: the speaker's own words are echoed when
  // nothing is waiting, and a waiting text wins otherwise. The double space in the last one is the
  // empty talk text.
  EXPECT_NE(log.find("[INFO][-1]> STT hello   | TTS hello\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO][-1]> STT fine   | TTS hello\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO][-1]> STT    | TTS fine\n"), std::string::npos);
}

TEST_F(ScenarioBot, RequestsWithoutRelayDataGetAnEmptyBody) {
  const std::string good = Body("HANGUP", "T", "", "1000", "0101", "");
  // Each body leaves the bot without a usable "data" object, some because the key is missing or
  // badly typed, others because the document does not parse. The binary body is given with its
  // length of 14, since it begins with a zero byte that would end a C string at once.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"no data key", good},
      {"data is text", Body("HANGUP", "T", "", "1000", "0101", R"("x")")},
      {"data is a number", Body("HANGUP", "T", "", "1000", "0101", "5")},
      {"data is a list", Body("HANGUP", "T", "", "1000", "0101", "[]")},
      {"use is not a bool", Body("HANGUP", "T", "", "1000", "0101", R"({"use":"yes"})")},
      {"malformed JSON", R"({"method":"HANGUP","data":{})"},
      {"empty body", ""},
      {"top-level list", R"([{"method":"HANGUP","data":{}}])"},
      {"binary", std::string("\x00\xff\xfe{\"data\":{}}", 14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Post(c.body);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "");
  }
  // "data" in any letter case, or null, counts; a badly typed other field is logged and skipped.
  for (const std::string& body :
       {Body("HANGUP", "T", "", "1000", "0101", "null"),
        std::string(R"({"method":"HANGUP","token":"T","DATA":{"USE":false}})"),
        std::string(R"({"method":"HANGUP","token":"T","telNo":5,"data":{}})")}) {
    SCOPED_TRACE(body);
    Answer a = Post(body);
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.json["resultCode"], 200);
    EXPECT_EQ(a.json["token"], "T");
  }
  // The space before the line break belongs to the message. The request whose telNo is a number
  // shows that such an error does not stop the answer.
  EXPECT_NE(Logged().Text().find("[INFO][-1]> response unmarshal error!!!!! \n"),
            std::string::npos);
}

// In each case the handler sets `abandon` and returns before a body is made. The last identifier
// has 9 characters before "@", which with 13 digits of time makes 22, one short of a token.
TEST_F(ScenarioBot, RequestsWithoutAScenarioEndWithoutAnswer) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"greeting for a number without scenarios", Body("INIT", "", "", "9999", "0101", "{}")},
      {"follow-up for a number without scenarios", Body("STT", "T", "", "9999", "0101", "{}")},
      {"follow-up with only two entries", Body("STT", "T", "", "2000", "0101", "{}")},
      {"greeting with a call id too short for a token",
       Body("INIT", "", "", "1000", "0101", "{}", "123456789@agent")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Post(c.body).answered);
    // The bot carries on.
    Answer ok = Post(Body("INIT", "", "", "2000", "0101", "{}"));
    ASSERT_TRUE(ok.answered);
    EXPECT_EQ(ok.json["announceMents"], "only a greeting");
  }
}

TEST_F(ScenarioBot, LogsEachRequestAndAnswer) {
  Answer a = Post(Body("HANGUP", "T-log", "x", "1000", "0303", "{}"));
  ASSERT_TRUE(a.answered);
  std::string log = Logged().Text();
  // The agent shows double brackets because the split identifier brings its own pair inside those
  // of the message.
  EXPECT_NE(log.find("[INFO][-1]> >>>>>> DATA INFO - method [HANGUP], agent "
                     "[[1700000000123456789 agent1]], token [T-log] talk[x]\n"),
            std::string::npos);
  // The answer is logged before its final line break is added, so that character is removed before
  // the comparison.
  std::string json = a.body.substr(0, a.body.size() - 1);
  EXPECT_NE(log.find("[INFO][-1]> Send Message\n " + json + "\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO][-1]> Send From 0303\n"), std::string::npos);
}

// Texts from a request are logged with their control characters escaped: a caller number or a
// talk text with a line break cannot start a line of its own.
TEST_F(ScenarioBot, WireTextsCannotForgeLogLines) {
  // The text starts with a line break and then imitates a complete log line. It is put into the
  // token, the talk text and the phone number, all three of which the bot logs.
  const std::string forged = "\n2026/12/15 00:00:00.000000 main.cpp:1: [INFO][-1]> FAKE";
  Answer a = Post(Body("STT", "T-forge" + forged, "talk" + forged, "1000", "0101" + forged,
                       R"({"use":true,"token":"T-peer"})"));
  ASSERT_TRUE(a.answered);
  std::string log = Logged().Text();
  EXPECT_EQ(log.find("\n2026/12/15 00:00:00.000000 main.cpp:1:"), std::string::npos) << log;
  // The line break must appear as the four visible characters \x0A, with the rest of the text
  // unchanged behind it.
  const std::string escaped = "\\x0A2026/12/15 00:00:00.000000 main.cpp:1: [INFO][-1]> FAKE";
  EXPECT_NE(log.find("token [T-forge" + escaped + "] talk[talk" + escaped + "]\n"),
            std::string::npos);
  EXPECT_NE(log.find("> Send From 0101" + escaped + "\n"), std::string::npos);
  // This is the first follow-up of a new bot, so its number becomes the customer's and the line is
  // marked ">>>".
  EXPECT_NE(log.find(": >>> talk" + escaped + "\n"), std::string::npos);
}

// Tokens come from anyone who can reach the port: the records they leave are bounded in number,
// in age and in the relay text they hold, and "HANGUP" frees a conversation's record.
// SIGHUP replaces the scenario lists: the next request reads the new ones.
TEST(ScenarioLists, SetScenariosReplacesThemForTheNextRequests) {
  ScenarioConfig hello;
  hello.AnounceMents = "hello";
  ScenarioConfig welcome;
  welcome.AnounceMents = "welcome";
  // Works on the bot directly, without a server. ASSERT_TRUE guards each entry before it is read,
  // because the lookup may return nothing.
  ScenarioSession bot(ScenarioBotOptions{ScenarioMap{{"1000", {hello}}}});
  ASSERT_TRUE(bot.GetScnario("1000", 0));
  EXPECT_EQ(bot.GetScnario("1000", 0)->AnounceMents, "hello");
  EXPECT_FALSE(bot.GetScnario("2000", 0));
  // The new map replaces the old one as a whole and is not merged into it, so number 1000 must be
  // gone afterwards.
  bot.SetScenarios(ScenarioMap{{"2000", {welcome}}});
  EXPECT_FALSE(bot.GetScnario("1000", 0));
  ASSERT_TRUE(bot.GetScnario("2000", 0));
  EXPECT_EQ(bot.GetScnario("2000", 0)->AnounceMents, "welcome");
}

// Drives the table through UpdateSession with small limits: 3 records, 1000 bytes for each text
// and 2500 bytes for all of them together.
TEST(ScenarioTokens, RecordsAreBoundedInNumberAgeAndText) {
  struct Step {
    std::string token;
    size_t textBytes;  // of the relay text stored for the token
    int64_t atMs;
  };
  // "a" expires at an age of exactly 3600000 ms, while "b" at 3599000 ms stays. In the full table
  // "a" was written again at 3, which makes "b" the oldest when "d" arrives. In the last case
  // three texts make 3000 bytes, so "a" goes; then 2000 + 600 is still over 2500, so "b" goes too
  // and 1600 bytes remain.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> kept, gone;
    size_t keptTextBytes;  // what the table holds at the end
  } cases[] = {
      {"a record expires an hour after its last update",
       {{"a", 1, 0}, {"b", 1, 1000}, {"c", 1, 3600 * 1000}},
       {"b", "c"},
       {"a"},
       2},
      {"a full table drops its oldest record",
       {{"a", 0, 0}, {"b", 0, 1}, {"c", 0, 2}, {"a", 0, 3}, {"d", 0, 4}},
       {"a", "c", "d"},
       {"b"},
       0},
      {"a long relay text is cut", {{"a", 5000, 0}}, {"a"}, {}, 1000},
      {"the texts together stay within their bound",
       {{"a", 1000, 0}, {"b", 1000, 1}, {"c", 1000, 2}, {"d", 600, 3}},
       {"c", "d"},
       {"a", "b"},
       1600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::LogCapture captured;
    ScenarioBotOptions options;
    options.tokens.maxTokens = 3;
    options.tokens.maxTextBytes = 1000;
    options.tokens.maxTotalTextBytes = 2500;
    ScenarioSession bot(options);
    int64_t now = 0;
    // The clock reads `now` by reference, so each step sets the time by assigning to it. After the
    // loop it stays at the last step's time, and the lookups below are made at that moment.
    bot.SetClock([&now] { return now; });
    for (const auto& step : c.steps) {
      now = step.atMs;
      ResStatus st;
      st.Count = 1;
      st.TransLateText = std::string(step.textBytes, 'x');
      bot.UpdateSession(step.token, st);
    }
    for (const auto& t : c.kept) EXPECT_EQ(bot.GetSession(t).Count, 1) << t;
    for (const auto& t : c.gone) EXPECT_EQ(bot.GetSession(t), ResStatus{}) << t;
    EXPECT_EQ(bot.QueuedTextBytes(), c.keptTextBytes);
    EXPECT_LE(bot.SessionCount(), 3u);
    // Dropping a record must leave a warning that names its token. The case that just shortens a
    // text has nothing in `gone` and asks for no warning.
    if (!c.gone.empty()) {
      EXPECT_NE(captured.Text().find("[WARN][-1]> Scenario token [" + c.gone[0] + "] dropped: "),
                std::string::npos);
    }
  }
}

TEST(ScenarioTokens, ARelayTextIsCutAtACharacterBoundary) {
  ScenarioBotOptions options;
  options.tokens.maxTextBytes = 7;  // two Korean syllables and a third one's first byte
  ScenarioSession bot(options);
  ResStatus st;
  st.TransLateText = "안녕하세요";
  bot.UpdateSession("a", st);
  // Cutting at 7 bytes exactly would leave a broken UTF-8 sequence at the end, so the cut moves
  // back to 6 bytes.
  EXPECT_EQ(bot.GetSession("a").TransLateText, "안녕");
}

TEST_F(ScenarioBot, RelayFloodStaysBoundedAndHangupFreesIt) {
  // One mebibyte would be 1024 * 1024; this text is 921600 bytes, so that each post alone exceeds
  // the limit of one record.
  const std::string big(900 * 1024, 'x');  // larger than a token may hold
  for (int i = 0; i < 10; ++i) {
    std::string peer = "P-" + std::to_string(i);
    Answer a = Post(Body("STT", "S-" + std::to_string(i), big, "1000", "0101",
                         R"({"use":true,"token":")" + peer + R"("})"));
    ASSERT_TRUE(a.answered);
  }
  TokenLimits limits;
  // Ten and not twenty: each sender writes to its peer's record, and the senders have none because
  // nothing was queued for them.
  EXPECT_EQ(bot_->SessionCount(), 10u);
  // SetUp passes no limits of its own, so a default TokenLimits holds the bot's values. The ten
  // shortened texts are expected to fit within the total bound with none dropped.
  EXPECT_EQ(bot_->QueuedTextBytes(), 10 * limits.maxTextBytes);
  EXPECT_EQ(bot_->GetSession("P-7").TransLateText.size(), limits.maxTextBytes);

  // Ending the peers' conversations is enough to empty the table, since they own all the records.
  for (int i = 0; i < 10; ++i) {
    Answer a = Post(Body("HANGUP", "P-" + std::to_string(i), "", "1000", "0101", "{}"));
    ASSERT_TRUE(a.answered);
  }
  EXPECT_EQ(bot_->SessionCount(), 0u);
  EXPECT_EQ(bot_->QueuedTextBytes(), 0u);
}

// "1234567890@a@b" is split at its first "@" and leaves 10 characters, which with 13 digits of
// time is exactly the 23 required. An identifier that is empty, or that begins with "@", leaves
// just the 13 digits and gives no token.
TEST(ScenarioToken, MadeFromCallIdAndTime) {
  struct Case {
    std::string callId;
    int64_t ms;
    std::optional<std::string> token;
  } cases[] = {
      {"1700000000123456789@agent1", 1700000000999, "17000000-00-1234567891700"},
      {"1700000000123456789", 1700000000999, "17000000-00-1234567891700"},
      {"1234567890@a@b", 1700000000999, "12345678-90-1700000000999"},
      {"123456789@agent", 1700000000999, std::nullopt},
      {"", 1700000000999, std::nullopt},
      {"@1234567890", 1700000000999, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callId);
    EXPECT_EQ(createToken(c.callId, c.ms), c.token);
  }
  auto now = createToken("1700000000123456789@agent1");
  ASSERT_TRUE(now);
  // This overload reads the system clock, so the text cannot be foretold. The length can: 23
  // characters and two dashes.
  EXPECT_EQ(now->size(), 25u);
}

TEST_F(ScenarioBot, ManyRequestsAtOnceAndOversizedBodies) {
  constexpr int kThreads = 16, kEach = 30;
  // The threads add to one atomic counter, and the check is made after they have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The threads form a ring in which C0 relays to C1 and C15 back to C0. A record is
        // therefore written both by its own conversation and by its neighbour's, which puts the
        // locking of the token table to use.
        std::string me = "C" + std::to_string(t), peer = "C" + std::to_string((t + 1) % kThreads);
        // The four kinds of request take turns, so greetings, relayed talk, malformed bodies and
        // abandoned requests overlap across the threads. Each kind has its own expected outcome:
        // an action, a result code, an empty body or no answer at all.
        switch (i % 4) {
          case 0: {
            Answer a = Post(Body("INIT", "", "", "1000", "0101", "{}"));
            if (!a.answered || a.json["action"] != "STT") ++wrong;
            break;
          }
          case 1: {
            Answer a = Post(
                Body("STT", me, "hi " + me, "1000", me, R"({"use":true,"token":")" + peer + "\"}"));
            if (!a.answered || a.json["resultCode"] != 200) ++wrong;
            break;
          }
          case 2: {
            Answer a = Post(R"({"method":"INIT",)");  // malformed
            if (!a.answered || !a.body.empty()) ++wrong;
            break;
          }
          default: {
            Answer a = Post(Body("STT", me, "", "9999", "0101", "{}"));  // no scenario
            if (a.answered) ++wrong;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);

  // Far larger than any real request: refused, and the bot keeps serving.
  Answer big = Post(Body("HANGUP", "T", std::string(8 * 1024 * 1024, 'a'), "1000", "0101", "{}"));
  if (big.answered) {
    EXPECT_EQ(big.status, 413);
  }
  Answer after = Post(Body("HANGUP", "T", "", "1000", "0101", "{}"));
  ASSERT_TRUE(after.answered);
  // A missing key reads as null, which shows that sttMaxTime is inside "DATA" and not at the top
  // level.
  EXPECT_EQ(after.json["sttMaxTime"], nullptr);
  EXPECT_EQ(after.json["DATA"]["sttMaxTime"], 10);
}

// A request's fields as one text, and whether it decoded.
std::string Decoded(VekErr (*decode)(std::string_view, scenario::Request&), std::string_view body) {
  scenario::Request r;
  r.Token = r.Method = r.TelNo = "before";  // fields a body does not name stay as they were
  VekErr err = decode(body, r);
  // The cause of an error is part of the text, so two decoders match only if they also fail in the
  // same way. The fields are added even after an error, which compares what was read before it.
  std::string all = err ? "error " + err.Cause() : "ok";
  for (const std::string* f :
       {&r.Token, &r.OprMngCode, &r.Method, &r.TalkText, &r.CallId, &r.TrunkGroup, &r.TelNo,
        &r.Dnis, &r.MentType, &r.RecordFilePath, &r.ServerID, &r.ServerIP}) {
    all += "|" + *f;
  }
  // Keeps a missing "data" apart from one given as null, which the bot answers.
  all += "|" + (r.Data ? r.Data->dump() : std::string("(no data)"));
  return all;
}

// The usual plain bodies are read without the whole document; the reading is the general
// decoder's, body for body, plain or not.
TEST(ScenarioRequest, PlainReadingGivesTheGeneralDecodersResult) {
  // A typical hang-up body. It is used plain, then wrapped in white space, and at the end against
  // a fixed result.
  const std::string hangup =
      R"({"token":"17000000-00-1234567891700","oprMngCode":"VEK_RCP","method":"HANGUP",)"
      R"("talkText":"","callId":"1700000000123456789@agent1","dnis":"1000",)"
      R"("telNo":"01012345678","mentType":"VOICE","data":{}})";
  const std::string bodies[] = {
      hangup,
      " \r\n\t" + hangup + " \n",
      "{}",
      R"({"method":"INIT","data":{"use":true,"token":"T","x":[1,2.5,{"y":null}]}})",
      R"({ "token" : "a b" , "serverIp" : "10.0.0.1" , "serverId" : "s" ,
          "trunkGroup":"t","recordFilePath":"/r/f.wav","talkText":"hi"})",
      // Left to the general decoder:
      R"({"Token":"folded","token":"exact"})",               // a key in another case
      R"({"token":"A","token":"B"})",                        // a key given twice
      R"({"token":"A","other":1,"method":"M"})",             // an unknown key
      R"({"token":7,"method":"M"})",                         // a value of the wrong type
      R"({"token":null,"method":"M"})",                      // null
      R"({"token":"a\u0062c\"d","method":"M"})",             // escapes
      "{\"token\":\"caf\xC3\xA9\",\"method\":\"bad\xFF\"}",  // UTF-8, and a byte that is not
      "{\"token\":\"a\x01b\"}",                              // a control character
      R"({"data":null})",
      R"({"data":[1]})",
      R"({"data":"x"})",
      R"({"data":{"a":"\u00e9","b":"\ud800"}})",
      "{\"data\":{\"a\":\"\xFF\"}}",
      std::string(R"({"data":)") + std::string(100, '[') + std::string(100, ']') + "}",
      R"({"data":{"a":1}})" + std::string(" x"),  // trailing garbage
      R"({"token":"A",})",
      R"({"token":"A")",
      R"({"data":{"a":1})",
      R"([{"token":"A"}])",
      "null",
      "",
      "\xEF\xBB\xBF{\"token\":\"bom\"}",
  };
  // Both decoders run on the same body with the same starting values, so any difference in a
  // field, in "data" or in the error shows up as unequal text.
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Decoded(scenario::DecodeRequest, body),
              Decoded(scenario::DecodeRequestGeneral, body));
  }
  // Comparing the two decoders would not notice a mistake they share, so this result is written
  // out. The empty places are the empty talkText and the four fields the body does not name:
  // trunkGroup, recordFilePath, serverId and serverIp.
  EXPECT_EQ(Decoded(scenario::DecodeRequest, hangup),
            "ok|17000000-00-1234567891700|VEK_RCP|HANGUP||1700000000123456789@agent1||"
            "01012345678|1000|VOICE||||{}");
}

}  // namespace
}  // namespace vek
