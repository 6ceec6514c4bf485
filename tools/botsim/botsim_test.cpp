// The simulator over real HTTP on loopback, driven by the service's own process client.
#include "botsim.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "eventually.h"
#include "stdout_capture.h"
#include "tempdir.h"
#include "vekhttpclient/vekhttpclient.h"

namespace botsim {
namespace {

constexpr const char* kThreeTurns =
    "INIT STT  bargeIn=N | Hello, how can I help?\n"
    "STT  DTMF maxDigit=4 | Please enter four digits.\n"
    "DTMF END  telNo=1234 | Goodbye & thanks.\n"
    "@final | Already ended.\n";

// A request body as the service writes it, for the plain client operations.
std::string Body(const std::string& method, const std::string& callId) {
  vek::ProcessBody b;
  b.Method = method;
  b.CallID = callId;
  b.OprMngCode = "VEK_RCP";
  b.MentType = "VOICE";
  return vek::MarshalProcessBody(b);
}

// For tests that build a BotSim without the fixture, where nothing else turns the console log off.
Options Quiet() {
  Options o;
  o.console = false;
  return o;
}

// Failures travel as text instead of failing inside the helper, so a test can also expect an
// error.
struct Answer {
  vek::ProcessResp resp;
  std::string error;  // from the client or the decoder, empty when the answer came and decoded
};

class BotsimServer : public ::testing::Test {
 protected:
  // Starts a simulator on a free loopback port, logging to a file in a temp folder.
  void Start(const std::string& text, Options options = {}) {
    // A failed ASSERT leaves only this function; the test body that called Start still goes on.
    std::string why;
    auto script = ParseScript(text, why);
    ASSERT_TRUE(script) << why;
    // Replaces any log file given in the options, because Log reads this one back.
    options.logFile = LogPath();
    // A test that wants console output must set console_ before it calls Start.
    if (!console_) options.console = false;
    bot_ = std::make_unique<BotSim>(std::move(*script), std::move(options));
    ASSERT_EQ(bot_->Start(), "");
    ASSERT_NE(bot_->Port(), 0);
  }
  std::string LogPath() const { return (dir_.path() / "botsim.log").string(); }
  std::string Log() const { return vektest::ReadWholeFile(LogPath()); }

  // One process request as the service sends it.
  Answer Post(const std::string& callId, const std::string& method, const std::string& talk,
              const std::string& token,
              std::chrono::milliseconds timeout = vek::kDefaultClientTimeout) {
    auto c = vek::NewPostProcess(bot_->URL(), method, talk, "01012345678", "VEK_RCP", callId,
                                 "1000", token, "");
    if (!c) return {{}, "request not built"};
    c->SetTimeout(timeout);
    auto [body, err] = c->ClientDo();
    // A time-out or a dropped connection ends here, with the client's own message and an empty
    // response.
    if (err) return {{}, std::string(err.GetMessage())};
    Answer a;
    if (vek::VekErr why = vek::UnmarshalProcessResp(*body, a.resp)) a.error = why.Cause();
    return a;
  }

  // Walks the three-turn script for one call and checks every answer.
  void WalkThreeTurns(const std::string& callId) {
    Answer greet = Post(callId, "INIT", "", "");
    // Runs on many threads at once in one test, where a failed ASSERT ends just this caller's
    // walk.
    ASSERT_EQ(greet.error, "");
    EXPECT_EQ(greet.resp.Action, "STT");
    const std::string token = greet.resp.Token;
    // rfind with position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(token.rfind("botsim-", 0), 0u) << token;
    Answer digits = Post(callId, "STT", "I need help", token);
    EXPECT_EQ(digits.resp.Action, "DTMF");
    EXPECT_EQ(digits.resp.Data.MaxDigit, 4);
    EXPECT_EQ(digits.resp.Token, token);
    // The method fits the third turn, so the walk leaves the mismatch counters at zero.
    Answer end = Post(callId, "DTMF", "4321", token);
    EXPECT_EQ(end.resp.Action, "END");
    EXPECT_EQ(end.resp.Token, token);
  }

  // Declared before bot_ so that it is destroyed after it: the simulator stops before the folder
  // with its log is removed.
  vektest::TempDir dir_;
  bool console_ = false;
  std::unique_ptr<BotSim> bot_;
};

// Follows one call through the whole script and checks it from three sides: the answers, the
// counters and both logs.
TEST_F(BotsimServer, AnswersAWholeScriptedCallAndLogsEachRequest) {
  console_ = true;
  // Capturing starts before the simulator does, so the console lines of the whole run land in it.
  vektest::StdoutCapture out;
  Start(kThreeTurns);

  Answer greet = Post("call-1", "INIT", "", "");
  ASSERT_EQ(greet.error, "");
  EXPECT_EQ(greet.resp.ResultCode, 200);
  EXPECT_EQ(greet.resp.Action, "STT");
  EXPECT_EQ(greet.resp.AnnounceMents, "Hello, how can I help?");
  EXPECT_EQ(greet.resp.Data.BargeIn, "N");
  const std::string token = greet.resp.Token;
  EXPECT_EQ(token.rfind("botsim-", 0), 0u) << token;

  // The angle brackets are there for the log check below, which expects them escaped.
  Answer digits = Post("call-1", "STT", "I forgot my <PIN>", token);
  ASSERT_EQ(digits.error, "");
  EXPECT_EQ(digits.resp.Action, "DTMF");
  EXPECT_EQ(digits.resp.Data.MaxDigit, 4);
  EXPECT_EQ(digits.resp.AnnounceMents, "Please enter four digits.");
  EXPECT_EQ(digits.resp.Token, token);

  Answer end = Post("call-1", "DTMF", "1234", token);
  ASSERT_EQ(end.error, "");
  EXPECT_EQ(end.resp.Action, "END");
  EXPECT_EQ(end.resp.AnnounceMents, "Goodbye & thanks.");
  EXPECT_EQ(end.resp.Data.TelNo, "1234");
  EXPECT_EQ(end.resp.Token, token);

  auto stats = bot_->Call("call-1");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->requests, 3u);
  EXPECT_EQ(stats->nextTurn, 3u);
  EXPECT_EQ(stats->token, token);
  // The counters are unsigned, so a sum of zero means that none of the three moved.
  EXPECT_EQ(stats->methodMismatches + stats->tokenMismatches + stats->finalAnswers, 0u);
  EXPECT_EQ(bot_->Requests("call-1"), 3u);
  // Asking about an unknown call gives 0 and does not create an entry for it.
  EXPECT_EQ(bot_->Requests("no-such-call"), 0u);

  // The answer is JSON, whatever client asks.
  vek::VekHttpClient plain;
  // Uses the plain client because the process client's helper does not show the status or the
  // headers, and a second call identifier so that call-1 keeps its counts.
  auto [res, why] = plain.Post(bot_->URL(), "application/json", Body("INIT", "call-2"));
  ASSERT_TRUE(res) << why.Cause();
  EXPECT_EQ(res->StatusCode, 200);
  bool json = false;
  for (auto& [k, v] : res->Header) json |= (k == "Content-Type" && v == "application/json");
  EXPECT_TRUE(json);

  // Stop waits for the serving thread and the handlers, so nothing is still logging when the
  // capture ends and the file is read.
  bot_->Stop();
  std::string console = out.Finish();
  std::string log = Log();
  for (const std::string& line : std::vector<std::string>{
           "callId=\"call-1\" method=\"INIT\" talkText=\"\" token=\"\" -> turn 1/3 action=STT",
           "callId=\"call-1\" method=\"STT\" talkText=\"I forgot my \\u003cPIN\\u003e\" token=\"" +
               token + "\" -> turn 2/3 action=DTMF",
           "callId=\"call-1\" method=\"DTMF\" talkText=\"1234\" token=\"" + token +
               "\" -> turn 3/3 action=END"}) {
    EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("mismatch"), std::string::npos) << log;
}

// A runs to its end between B's first and second request, which would disturb B if turns or tokens
// were shared.
TEST_F(BotsimServer, InterleavedCallsKeepTheirOwnTurnsAndTokens) {
  Start(kThreeTurns);
  Answer a1 = Post("A", "INIT", "", "");
  Answer b1 = Post("B", "INIT", "", "");
  ASSERT_EQ(a1.error + b1.error, "");
  EXPECT_NE(a1.resp.Token, b1.resp.Token);
  EXPECT_EQ(a1.resp.Action, "STT");
  EXPECT_EQ(b1.resp.Action, "STT");

  Answer a2 = Post("A", "STT", "hello", a1.resp.Token);
  Answer a3 = Post("A", "DTMF", "1111", a1.resp.Token);
  Answer b2 = Post("B", "STT", "hi", b1.resp.Token);
  EXPECT_EQ(a2.resp.Action, "DTMF");
  EXPECT_EQ(a3.resp.Action, "END");
  EXPECT_EQ(b2.resp.Action, "DTMF");  // B's turn 2, untouched by A's progress
  EXPECT_EQ(b2.resp.Token, b1.resp.Token);

  // Dereferencing the result without a check is fine here because both calls have already been
  // answered.
  EXPECT_EQ(bot_->Call("A")->nextTurn, 3u);
  EXPECT_EQ(bot_->Call("B")->nextTurn, 2u);
  EXPECT_EQ(bot_->Calls(), 2u);
  EXPECT_EQ(Log().find("mismatch"), std::string::npos);
}

// A wrong method uses the turn up instead of holding the script back.
TEST_F(BotsimServer, WrongMethodIsLoggedAndAnsweredWithTheTurnItMeetsThenTheScriptGoesOn) {
  Start(kThreeTurns);
  std::string token = Post("c", "INIT", "", "").resp.Token;
  Answer odd = Post("c", "DTMF", "9", token);  // turn 2 expects STT
  ASSERT_EQ(odd.error, "");
  EXPECT_EQ(odd.resp.Action, "DTMF");
  EXPECT_EQ(odd.resp.AnnounceMents, "Please enter four digits.");
  // Turn 2 went to the odd request, so this DTMF meets turn 3, which expects it, and the mismatch
  // count stays at 1.
  EXPECT_EQ(Post("c", "DTMF", "1234", token).resp.Action, "END");

  auto stats = bot_->Call("c");
  EXPECT_EQ(stats->methodMismatches, 1u);
  EXPECT_EQ(stats->requests, 3u);
  // The log names both the turn and its script line; here both are 2 because the script has one
  // turn per line.
  EXPECT_NE(Log().find("callId=\"c\" method mismatch: turn 2/3 (script line 2) expects \"STT\", "
                       "request has \"DTMF\"; answered with that turn anyway"),
            std::string::npos)
      << Log();
}

TEST_F(BotsimServer, TokenMismatchIsLoggedAndAnswered) {
  Start(kThreeTurns);
  std::string token = Post("c", "INIT", "", "").resp.Token;
  // The cases share one call and depend on their order: the empty token meets turn 2, which
  // answers DTMF, and the wrong one meets turn 3, which answers END.
  struct Case {
    const char* sent;
    const char* action;
  } cases[] = {{"", "DTMF"}, {"someone-else", "END"}};
  for (const auto& c : cases) {
    // The method is chosen to fit the turn being met, so the token is the only thing wrong with
    // the request.
    Answer a = Post("c", c.action == std::string("DTMF") ? "STT" : "DTMF", "x", c.sent);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.resp.Action, c.action);
    EXPECT_EQ(a.resp.Token, token);  // the call keeps its token
    // The log can be read right after the answer, since the handler writes its lines before it
    // responds.
    EXPECT_NE(Log().find("callId=\"c\" token mismatch: expected \"" + token + "\", request has \"" +
                         c.sent + "\"; answered anyway"),
              std::string::npos)
        << Log();
  }
  EXPECT_EQ(bot_->Call("c")->tokenMismatches, 2u);
  EXPECT_EQ(bot_->Call("c")->methodMismatches, 0u);
}

TEST_F(BotsimServer, UsedUpScriptAnswersTheFinalEnd) {
  // INIT uses up the single turn, so both requests in the loop are past the end of the script.
  Start("INIT STT | Only turn.\n@final telNo=55 | The end.\n");
  std::string token = Post("c", "INIT", "", "").resp.Token;
  for (int i = 0; i < 2; ++i) {
    Answer a = Post("c", "STT", "more", token);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.resp.Action, "END");
    EXPECT_EQ(a.resp.AnnounceMents, "The end.");
    EXPECT_EQ(a.resp.Data.TelNo, "55");
    EXPECT_EQ(a.resp.Token, token);
  }
  auto stats = bot_->Call("c");
  // Each further request adds one to finalAnswers, and the loop sends two.
  EXPECT_EQ(stats->finalAnswers, 2u);
  EXPECT_EQ(stats->methodMismatches, 0u);  // the final answer takes any method
  EXPECT_NE(Log().find("callId=\"c\" script used up: answered with the final END"),
            std::string::npos);
}

// A menu: the words the caller said choose the branch; each step ends at its heard=* branch.
TEST_F(BotsimServer, HeardBranchesAnswerByTheWordsTheCallerSaid) {
  // From index 0 the turns form an opening, a step at 1 to 3, a step at 4 and 5, and a last step
  // at 6 alone.
  Start(
      "INIT STT | Name a suit.\n"
      "STT STT heard=clubs | Clubs.\n"
      "STT STT heard=hearts,spades | Red or black.\n"
      "STT STT heard=* | Sorry.\n"
      "STT STT heard=yes | Yes then.\n"
      "STT STT heard=* | Then no.\n"
      "STT END heard=bye | Bye.\n");  // no heard=*: what matches nothing gets the final answer
  // answers[i] is the expected reply to said[i], so the two lists must be equally long. The
  // opening INIT is not listed.
  struct Case {
    std::vector<std::string> said;
    std::vector<std::string> answers;
  } cases[] = {
      {{"ten of Clubs", "yes", "bye"}, {"Clubs.", "Yes then.", "Bye."}},
      {{"seven of spades", "no", "hello"}, {"Red or black.", "Then no.", "Goodbye."}},
      {{"", "yes please"}, {"Sorry.", "Yes then."}},  // rejected speech: empty text
  };
  int call = 0;
  // In the second case "seven of spades" passes over clubs and takes index 2, and the script moves
  // on to index 4. There "no" falls to heard=* at 5, and "hello" misses bye at 6, so the final
  // answer comes. The script sets no @final, so "Goodbye." is the default text.
  for (const Case& c : cases) {
    // A new identifier per case starts the script from its first turn.
    const std::string id = "call" + std::to_string(++call);
    const std::string token = Post(id, "INIT", "", "").resp.Token;
    for (size_t i = 0; i < c.said.size(); ++i) {
      Answer a = Post(id, "STT", c.said[i], token);
      ASSERT_EQ(a.error, "");
      EXPECT_EQ(a.resp.AnnounceMents, c.answers[i]) << id << " said \"" << c.said[i] << "\"";
    }
  }
}

// "clubs" matches "CLUBS", but "club" does not match inside "clubs". The star accepts even empty
// text, which a listed word never does.
TEST(BotsimScript, HeardMatchesWholeWordsInAnyLetterCase) {
  EXPECT_TRUE(Heard({"clubs"}, "Ten of CLUBS"));
  EXPECT_FALSE(Heard({"club"}, "ten of clubs"));
  EXPECT_TRUE(Heard({"*"}, ""));
  EXPECT_FALSE(Heard({"yes"}, ""));
  std::string why;
  // An empty word list is refused while parsing, and the reason has to name the option.
  EXPECT_FALSE(ParseScript("STT STT heard= | x\n", why));
  EXPECT_NE(why.find("heard"), std::string::npos) << why;
}

// An INIT with an empty token is what restarts a known call; it also brings a new token.
TEST_F(BotsimServer, InitWithoutTokenStartsTheCallAgain) {
  Start(kThreeTurns);
  std::string first = Post("c", "INIT", "", "").resp.Token;
  Post("c", "STT", "hello", first);
  Answer again = Post("c", "INIT", "", "");
  EXPECT_EQ(again.resp.Action, "STT");
  EXPECT_NE(again.resp.Token, first);
  // Two requests came before, but the restart clears the counters and then counts the INIT itself,
  // giving 1 request and turn 1 next.
  EXPECT_EQ(bot_->Call("c")->requests, 1u);
  EXPECT_EQ(bot_->Call("c")->nextTurn, 1u);
  EXPECT_NE(Log().find("conversation starts again"), std::string::npos);
}

// Deciding comes before the delay, so a turn is spent even when nobody waits for its answer.
TEST_F(BotsimServer, SlowTurnOutlastsAShortClientTimeoutAndStillCounts) {
  Start("INIT STT delayMs=2000 | Slow hello.\nSTT END | Bye.\n");
  // The client gives up long before the turn answers, but not so soon that a loaded machine could
  // end its wait before the request is written.
  Answer early = Post("c", "INIT", "", "", std::chrono::milliseconds(500));
  EXPECT_EQ(early.error, "vekhttpclient: No Response");
  // The turn was used although the client gave up (the handler may run after the client's
  // time-out).
  EXPECT_TRUE(vektest::Eventually([&] { return bot_->Requests("c") == 1u; }));
  // A patient client gets the slow turn's answer.
  Answer patient = Post("d", "INIT", "", "");
  // Call "d" is new and so meets the same slow first turn; the default client time-out has to be
  // longer than its 2000 ms.
  ASSERT_EQ(patient.error, "");
  EXPECT_EQ(patient.resp.AnnounceMents, "Slow hello.");
  EXPECT_NE(Log().find("delayMs=2000"), std::string::npos);
}

// The delay of 600000 ms is ten minutes, so the test can end promptly only if Stop wakes the
// waiting handler.
TEST_F(BotsimServer, StopDropsATurnThatIsStillWaiting) {
  Start("INIT STT delayMs=600000 | Never.\n");
  // Post blocks until the connection ends, so it needs a thread of its own; without the async
  // policy it could be put off until get and never reach the simulator before Stop.
  auto pending = std::async(std::launch::async, [this] { return Post("c", "INIT", "", ""); });
  // The request is counted before its wait begins. If Stop slips in between, the handler finds the
  // stop flag set and does not wait at all.
  ASSERT_TRUE(vektest::Eventually([&] { return bot_->TotalRequests() == 1u; }));
  bot_->Stop();  // returns without waiting out the delay
  // An abandoned answer reaches the client as no response, the same message that a time-out gives.
  EXPECT_EQ(pending.get().error, "vekhttpclient: No Response");
}

// The HTTP status and the resultCode in the body are set apart from each other: 503 and 9 here.
TEST_F(BotsimServer, TurnStatusAndResultCodeGoOutAsScripted) {
  Start("INIT STT status=503 resultCode=9 | Busy.\n");
  vek::VekHttpClient plain;
  auto [res, why] = plain.Post(bot_->URL(), "application/json", Body("INIT", "c"));
  ASSERT_TRUE(res) << why.Cause();
  EXPECT_EQ(res->StatusCode, 503);
  vek::ProcessResp r;
  // A null error means the body decoded, so it is a normal answer in spite of the 503.
  ASSERT_EQ(vek::UnmarshalProcessResp(res->Body, r), nullptr);
  EXPECT_EQ(r.ResultCode, 9);
  EXPECT_EQ(r.AnnounceMents, "Busy.");
}

TEST_F(BotsimServer, MalformedRequestsGet400WithAMessage) {
  Start(kThreeTurns);
  // The bodies fail in different ways: cut-off JSON, nothing at all, a wrong outer type, a wrong
  // field type and a missing callId.
  struct Case {
    std::string body;
    std::string why;  // part of the message
  } cases[] = {
      {"{\"callId\":", "malformed request: "},
      {"", "malformed request: "},
      {"[1,2]", "a JSON array, not an object"},
      {R"({"callId":7,"method":"INIT"})", "callId"},
      {R"({"method":"INIT","token":""})", "request has no callId"},
  };
  vek::VekHttpClient plain;
  for (const auto& c : cases) {
    auto [res, why] = plain.Post(bot_->URL(), "application/json", c.body);
    ASSERT_TRUE(res) << why.Cause();
    EXPECT_EQ(res->StatusCode, 400) << c.body;
    // The start of the body is compared exactly, and the reason that follows only by a part of it.
    std::string got = "{\"resultCode\":400,\"message\":\"malformed request: ";
    EXPECT_EQ(res->Body.rfind(got, 0), 0u) << res->Body;
    EXPECT_NE(res->Body.find(c.why), std::string::npos) << c.body << " -> " << res->Body;
  }
  EXPECT_EQ(bot_->MalformedRequests(), std::size(cases));
  // Rejected requests never reach Decide, so they leave no call behind.
  EXPECT_EQ(bot_->Calls(), 0u);
  EXPECT_NE(Log().find("malformed request from 127.0.0.1:"), std::string::npos);
  // The simulator still serves well-formed requests.
  EXPECT_EQ(Post("c", "INIT", "", "").resp.Action, "STT");
}

TEST_F(BotsimServer, OnlyThePostOnTheConfiguredPathIsServed) {
  // Start fills in the log file and the console setting afterwards, so only the path needs setting
  // here.
  Options o;
  o.path = "/bot/process";
  Start(kThreeTurns, o);
  // "/bot/process" has 12 characters; the same 12 are cut off further down to get the bare
  // address.
  EXPECT_EQ(bot_->URL().substr(bot_->URL().size() - 12), "/bot/process");
  EXPECT_EQ(Post("c", "INIT", "", "").resp.Action, "STT");
  vek::VekHttpClient plain;
  // The path is right but only POST is registered for it, so a GET finds nothing.
  auto [get, why] = plain.Get(bot_->URL());
  ASSERT_TRUE(get) << why.Cause();
  EXPECT_EQ(get->StatusCode, 404);
  // The default path must not answer as well once another one is configured.
  std::string other = bot_->URL().substr(0, bot_->URL().size() - 12) + "/platform/api/call/process";
  auto [post, why2] = plain.Post(other, "application/json", "{}");
  ASSERT_TRUE(post) << why2.Cause();
  EXPECT_EQ(post->StatusCode, 404);
}

// Callers running side by side must not take each other's turns or receive the same token.
TEST_F(BotsimServer, ManyCallsAtOnceEachWalkTheWholeScript) {
  constexpr int kCalls = 64;
  Start(kThreeTurns);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCalls; ++i) {
    // i is captured by value, because the loop changes it while the threads are running.
    callers.emplace_back([this, i] { WalkThreeTurns("many-" + std::to_string(i)); });
  }
  for (auto& t : callers) t.join();

  std::set<std::string> tokens;
  for (int i = 0; i < kCalls; ++i) {
    auto stats = bot_->Call("many-" + std::to_string(i));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->requests, 3u);
    EXPECT_EQ(stats->nextTurn, 3u);
    EXPECT_EQ(stats->methodMismatches + stats->tokenMismatches + stats->finalAnswers, 0u);
    tokens.insert(stats->token);
  }
  // A set drops duplicates, so 64 entries mean that 64 different tokens were handed out.
  EXPECT_EQ(tokens.size(), static_cast<size_t>(kCalls));
  // Three requests from each of 64 callers make 192, with none lost or counted twice.
  EXPECT_EQ(bot_->TotalRequests(), 3u * kCalls);
  EXPECT_EQ(Log().find("mismatch"), std::string::npos);
}

TEST_F(BotsimServer, ForgetsTheOldestCallsBeyondTheLimit) {
  Options o;
  o.maxCalls = 2;
  Start(kThreeTurns, o);
  // The third call brings the count to 3, one over the limit, and "first", the earliest to appear,
  // is dropped.
  for (const char* id : {"first", "second", "third"}) Post(id, "INIT", "", "");
  EXPECT_EQ(bot_->Calls(), 2u);
  EXPECT_FALSE(bot_->Call("first"));
  EXPECT_TRUE(bot_->Call("second"));
  EXPECT_TRUE(bot_->Call("third"));
}

// Both failures come back as text from Start, which neither throws nor leaves a server running.
TEST(BotsimStart, ReportsAnAddressInUseAndAnUnwritableLog) {
  std::string why;
  auto script = ParseScript("INIT STT | Hi\n", why);
  ASSERT_TRUE(script);
  BotSim first(*script, Quiet());
  ASSERT_EQ(first.Start(), "");
  Options same = Quiet();
  // The first simulator stays alive to the end of the test, so its port is still taken when the
  // second one tries it.
  same.port = first.Port();
  BotSim second(*script, same);
  EXPECT_NE(second.Start().find("bind"), std::string::npos);

  vektest::TempDir dir;
  Options badLog = Quiet();
  // The folder "no" does not exist, so the file cannot be created. The log is opened before the
  // address is bound, so this start ends without touching a port.
  badLog.logFile = (dir.path() / "no" / "such.log").string();
  BotSim noLog(*script, badLog);
  EXPECT_NE(noLog.Start().find("cannot open log file"), std::string::npos);
}

}  // namespace
}  // namespace botsim
