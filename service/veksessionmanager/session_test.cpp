// The sessions with real parts: a bot on a real HTTP server, the gateway's command port
// (callsim), voice over a loopback TCP link, the TEST recogniser and the ESPEAK synthesizer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "command_receiver.h"
#include "eventually.h"
#include "gateway_records.h"
#include "log_capture.h"
#include "recorddata/responsecs.h"
#include "vekhttpserver/http_server.h"
#include "vekintake/voice_endpoint.h"
#include "veksessionmanager/one_shot_timer.h"
#include "veksessionmanager/test_support/session_test_support.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"

namespace vek {
namespace {

using vektest::Eventually;

using namespace std::chrono_literals;

// A bot platform: answers each process request with the next scripted answer and records the
// requests it got.
class ScriptedBot {
 public:
  struct Request {
    std::string method, talkText, token, callId, telNo, dnis;
  };

  ScriptedBot() {
    router_.HandleFunc("POST", "/process", [this](HttpResponse& w, const HttpRequest& r) {
      auto body = nlohmann::json::parse(r.body);
      std::string answer;
      {
        std::unique_lock lock(mu_);
        requests_.push_back({body.value("method", ""), body.value("talkText", ""),
                             body.value("token", ""), body.value("callId", ""),
                             body.value("telNo", ""), body.value("dnis", "")});
        if (!answers_.empty()) {
          answer = answers_.front();
          answers_.pop_front();
        }
        cv_.notify_all();
        // A held bot keeps the session waiting for this answer until Release.
        cv_.wait_for(lock, 10s, [this] { return !held_; });
      }
      w.SetHeader("Content-Type", "application/json");
      w.Write(answer.empty() ? R"({"resultCode":200,"action":"WAIT"})" : answer);
    });
    server_ = std::make_unique<HttpServer>(router_);
    EXPECT_EQ(server_->Listen("127.0.0.1", 0), nullptr);
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  ~ScriptedBot() {
    server_->Stop();
    EXPECT_EQ(serving_.get(), nullptr);
  }
  uint16_t Port() const { return server_->Port(); }

  void Answer(const std::string& action, const std::string& text, const std::string& bargeIn = "N",
              int maxDigit = 0, const std::string& token = "tok-1") {
    nlohmann::ordered_json j = {
        {"resultCode", 200},
        {"token", token},
        {"action", action},
        {"announceMents", text},
        {"data", {{"bargeIn", bargeIn}, {"maxDigit", maxDigit}, {"telNo", "5551234"}}}};
    std::lock_guard lock(mu_);
    answers_.push_back(j.dump());
  }
  // Holds the answers back (requests are still recorded) until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // The next answer is `body` as it stands (for answers that are not JSON).
  void AnswerRaw(std::string body) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(body));
  }
  // The n-th request (0-based), waiting for it.
  std::optional<Request> WaitRequest(size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return requests_.size() > n; })) return std::nullopt;
    return requests_[n];
  }
  size_t RequestCount() {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  void Reset() {
    std::lock_guard lock(mu_);
    requests_.clear();
    answers_.clear();
    held_ = false;
    cv_.notify_all();
  }

 private:
  Router router_;
  std::unique_ptr<HttpServer> server_;
  std::future<VekErr> serving_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> answers_;
  std::vector<Request> requests_;
  bool held_ = false;
};

// The process-wide parts: configuration, session pool (made once per process), bot and gateway.
class World : public ::testing::Environment {
 public:
  void SetUp() override {
    bot = std::make_unique<ScriptedBot>();
    callsim::CommandReceiver::Options options;
    options.handOverWhenComplete = true;
    gateway = callsim::CommandReceiver::Start(options);
    std::string agents;
    for (int i = 0; i < kSessions; ++i) {
      agents +=
          TestAgent("agent" + std::to_string(i),
                    i == kTranscriptionSession ? "voicecapture" : "voicegateway", bot->Port());
    }
    manager = LoadTestPool(kSessions, gateway->Port(), agents);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // The pool first, while the call event loop that its voice endpoints use still runs.
    manager.reset();
    gateway.reset();
    bot.reset();
  }

  static constexpr int kSessions = 7;
  static constexpr int kTranscriptionSession = 6;  // a "voicecapture" agent
  std::unique_ptr<ScriptedBot> bot;
  std::unique_ptr<callsim::CommandReceiver> gateway;
  std::unique_ptr<SessionManager> manager;
};

World* world = static_cast<World*>(::testing::AddGlobalTestEnvironment(new World));

// One call on one session: the intake's part (endpoint, call state, posting) done by the test.
class CallFixture : public ::testing::Test {
 protected:
  void StartCall(int session, const std::string& station = "1001",
                 const std::string& caller = "01012345678") {
    session_ = session;
    station_ = station;
    s = GetSession(session);
    ASSERT_NE(s, nullptr);
    agent_ = s->GetAgentConfig()->Name;
    OpenVoiceLink();
    s->BeginCall();
    Post(callsim::CallStart(agent_, station_, caller));
  }
  void Post(const callsim::CallSignalRecord& record) {
    EventH e;
    auto [slot, err] = e.AllocEvent(Parsed(record));
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(e.PostEvent(session_, slot), nullptr);
  }
  void Key(const std::string& digits) {
    for (char d : digits) Post(callsim::Dtmf(agent_, station_, d));
  }
  void EndCall() { Post(callsim::CallEnd(agent_, station_)); }

  void OpenVoiceLink() {
    voiceFd_ = AttachVoiceLink(*s, static_cast<uint32_t>(std::stoul(station_)));
  }
  // `loud` packets of speech then `quiet` packets of silence, caller's side.
  void Speak(int loud = 20, int quiet = 20) {
    SendSpeech(voiceFd_, static_cast<uint32_t>(std::stoul(station_)), seq_, loud, quiet);
  }
  std::optional<callsim::ReceivedCommand> NextCommand(std::chrono::milliseconds limit = 30s) {
    return world->gateway->Next(limit);
  }
  // Waits until a timer of the call event loop, started now for `delay` and a little more, has
  // fired: a listen-delay timer started earlier for `delay` has had its turn by then.
  bool WaitTimerPast(std::chrono::milliseconds delay) {
    auto fired = std::make_shared<std::promise<void>>();
    auto done = fired->get_future();
    auto timer = OneShotTimer::Start(delay + 100ms, [fired] { fired->set_value(); });
    return done.wait_for(delay + 20s) == std::future_status::ready;
  }
  // How long after an announcement of `bytes` audio bytes (8 kHz, 16 bits) a barge-in "N"
  // listens: 60% of its playing time.
  static std::chrono::milliseconds ListenDelay(uint32_t bytes) {
    return std::chrono::milliseconds(bytes / 16 * 6 / 10);
  }
  // The caller's packets the voice tasks have read so far (all calls).
  static uint64_t CallerPacketsRead() { return metrics::Metrics().voicePackets.At(0).Value(); }
  // Failed bot requests so far, whatever their cause.
  static uint64_t BotFailures() {
    const auto& failures = metrics::Metrics().botFailures;
    uint64_t n = 0;
    for (size_t i = 0; i < failures.Size(); ++i) n += failures.At(i).Value();
    return n;
  }
  // Waits until the session's loop has taken every job posted before this one: a key is posted
  // behind them and shows in the collected digits once taken.
  bool WaitLoopPast() {
    const std::string keyed = s->Dtmf() + "5";
    Key("5");
    return Eventually([&] { return s->Dtmf() == keyed; });
  }

  void SetUp() override {
    world->bot->Reset();
    while (world->gateway->Next(0ms)) {
    }
  }
  void TearDown() override {
    if (s != nullptr && s->IsInCall()) {
      EndCall();
      Eventually([&] { return !s->IsInCall(); });
    }
    if (voiceFd_ >= 0) close(voiceFd_);
    if (s != nullptr) Eventually([&] { return s->RunningVoiceTasks() == 0; });
  }

  VekSession* s = nullptr;
  int session_ = 0;
  std::string station_, agent_;
  int voiceFd_ = -1;
  int seq_ = 0;
};

TEST_F(CallFixture, WholeDialogueFromGreetingToGoodbye) {
  ScriptedBot& bot = *world->bot;
  bot.Answer("STT", "Hello, how can I help?", "Y");
  bot.Answer("DTMF", "Please key your four digit code.", "N", 4);
  bot.Answer("END", "Goodbye.", "N", 0, "tok-2");
  StartCall(0, "1001", std::string("0101234") + std::string(3, '\0'));

  auto init = bot.WaitRequest(0);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->method, "INIT");
  EXPECT_EQ(init->token, "");
  EXPECT_EQ(init->telNo, "0101234");  // cut at the first zero byte
  EXPECT_EQ(init->dnis, "1001");
  EXPECT_NE(init->callId.find("@agent0"), std::string::npos);

  auto greeting = NextCommand();
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->command, TTS_COMMAND);
  EXPECT_EQ(greeting->agentName, "agent0");
  EXPECT_EQ(greeting->telNo, "5551234");
  EXPECT_TRUE(greeting->Complete());
  EXPECT_GT(greeting->payloadLen, 8000u);  // half a second of 8 kHz audio at least
  ASSERT_TRUE(Eventually([&] { return s->IsListening(); }));  // barge-in "Y": at once

  Speak();
  auto said = bot.WaitRequest(1);
  ASSERT_TRUE(said);
  EXPECT_EQ(said->method, "STT");
  EXPECT_EQ(said->talkText, kTestSttText);
  EXPECT_EQ(said->token, "tok-1");
  EXPECT_EQ(said->callId, init->callId);
  EXPECT_FALSE(s->IsListening());  // one utterance per turn

  auto ask = NextCommand();
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->command, DTMF_COMMAND);
  Key("1234");
  auto digits = bot.WaitRequest(2);
  ASSERT_TRUE(digits);
  EXPECT_EQ(digits->method, "DTMF");
  EXPECT_EQ(digits->talkText, "1234");

  auto bye = NextCommand();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->command, BYE_COMMAND);
  EXPECT_GT(bye->payloadLen, 0u);
  EXPECT_EQ(s->BotToken(), "tok-1");  // the first token stays for the whole call
  EXPECT_TRUE(s->IsInCall());         // after END the session waits for the gateway's end

  EndCall();
  ASSERT_TRUE(Eventually([&] { return !s->IsInCall() && s->CallID().empty(); }));
}

TEST_F(CallFixture, NextCallOnTheSameAgentStartsAfresh) {
  ScriptedBot& bot = *world->bot;
  bot.Answer("DTMF", "Key something.", "N", 4);
  StartCall(1);
  auto first = bot.WaitRequest(0);
  ASSERT_TRUE(first);
  ASSERT_TRUE(NextCommand());
  Key("12");
  ASSERT_TRUE(Eventually([&] { return s->Dtmf() == "12"; }));
  EndCall();
  ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
  close(voiceFd_);
  voiceFd_ = -1;

  bot.Answer("STT", "Hello again.", "Y", 0, "tok-second");
  StartCall(1);
  auto second = bot.WaitRequest(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->method, "INIT");
  EXPECT_EQ(second->token, "");  // no token inherited from the previous caller
  EXPECT_NE(second->callId, first->callId);
  EXPECT_EQ(s->Dtmf(), "");
  ASSERT_TRUE(NextCommand());
  ASSERT_TRUE(Eventually([&] { return s->BotToken() == "tok-second"; }));
}

TEST_F(CallFixture, BargeInNoListensOnlyAfterMostOfTheAnnouncement) {
  ScriptedBot& bot = *world->bot;
  bot.Answer("STT", "This announcement plays for a couple of seconds before we listen.", "N");
  StartCall(2);
  auto cmd = NextCommand();
  ASSERT_TRUE(cmd);
  // Not listening right after the audio went out; listening once 60% of it has played.
  EXPECT_FALSE(s->IsListening());
  ASSERT_TRUE(Eventually([&] { return s->IsListening(); }));
}

TEST_F(CallFixture, BargeInOtherThanYOrNNeverListens) {
  ScriptedBot& bot = *world->bot;
  bot.Answer("STT", "Hi.", "y");
  StartCall(2);
  auto cmd = NextCommand();
  ASSERT_TRUE(cmd);
  EXPECT_FALSE(s->IsListening());  // not at once, as "Y" would
  ASSERT_TRUE(WaitTimerPast(ListenDelay(cmd->payloadLen)));
  EXPECT_FALSE(s->IsListening());  // nor after most of the announcement, as "N" would
  const uint64_t read = CallerPacketsRead();
  const uint64_t cut = metrics::Metrics().utterances.Value();
  Speak(20, 20);  // read and dropped: the dialogue is not listening
  ASSERT_TRUE(Eventually([&] { return CallerPacketsRead() >= read + 40; }));
  EXPECT_EQ(metrics::Metrics().utterances.Value(), cut);  // no utterance taken from them
  EXPECT_FALSE(s->IsListening());
  EXPECT_EQ(bot.RequestCount(), 1u);
}

TEST_F(CallFixture, ListenDelayOfAnEndedCallDoesNotMakeTheNextCallListen) {
  ScriptedBot& bot = *world->bot;
  bot.Answer("STT", "This announcement plays for a couple of seconds before we would listen.", "N");
  StartCall(2, "1012");
  auto spoken = NextCommand();
  ASSERT_TRUE(spoken);
  // The caller hangs up while the announcement plays: the call's listen delay is still running.
  EndCall();
  ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
  close(voiceFd_);
  voiceFd_ = -1;

  bot.Answer("DTMF", "Key your code.", "N", 4);  // the next call asks for keys: no listening
  StartCall(2, "1012");
  ASSERT_TRUE(bot.WaitRequest(1));
  ASSERT_TRUE(NextCommand());
  ASSERT_TRUE(WaitTimerPast(ListenDelay(spoken->payloadLen)));
  EXPECT_FALSE(s->IsListening());
}

TEST_F(CallFixture, DtmfEndSignalAndStarForTheCallersNumber) {
  struct Case {
    std::string keys;
    int maxDigit;
    std::string expected;
  } cases[] = {
      {"12#", 6, "12#"},        // the end signal completes the entry, and is sent with it
      {"*", 4, "01099998888"},  // a star asks for the calling number
      {"9876", 4, "9876"},      // the count completes it
      // The buffer keeps the newest 64 keys, the end signal among them.
      {std::string(20, '2') + std::string(79, '1') + "#", 200, std::string(63, '1') + "#"},
  };
  ScriptedBot& bot = *world->bot;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    bot.Reset();
    bot.Answer("DTMF", "Key.", "N", c.maxDigit);
    StartCall(3, "1003", "01099998888");
    ASSERT_TRUE(bot.WaitRequest(0));
    ASSERT_TRUE(NextCommand());
    Key(c.keys);
    auto sent = bot.WaitRequest(1);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, "DTMF");
    EXPECT_EQ(sent->talkText, c.expected);
    EndCall();
    ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
    close(voiceFd_);
    voiceFd_ = -1;
    while (NextCommand(200ms)) {
    }
  }
}

TEST_F(CallFixture, BotThatIsDownLeavesTheCallWaiting) {
  // An agent whose bot address refuses connections.
  VekSession* session = GetSession(4);
  auto& agent = const_cast<AgentConfig&>(*session->GetAgentConfig());
  int savedPort = agent.Bot.Port;
  agent.Bot.Port = 1;  // nothing listens there
  const uint64_t failed = BotFailures();
  StartCall(4);
  ASSERT_TRUE(Eventually([&] { return BotFailures() > failed; }));  // the INIT failed
  ASSERT_TRUE(WaitLoopPast());       // and the session has acted on it
  EXPECT_FALSE(NextCommand(200ms));  // nothing spoken
  EXPECT_TRUE(s->IsInCall());
  EXPECT_FALSE(s->BotStatus().has_value());
  agent.Bot.Port = savedPort;
}

TEST_F(CallFixture, SecondCallStartOnABusySessionKeepsItsCallId) {
  ScriptedBot& bot = *world->bot;
  StartCall(5);
  auto first = bot.WaitRequest(0);
  ASSERT_TRUE(first);
  Post(callsim::CallStart(agent_, station_, "0100000000"));
  auto second = bot.WaitRequest(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->method, "INIT");
  EXPECT_EQ(second->callId, first->callId);
}

// A call start on a busy session replaces its call: the replaced call counts as ended, so that
// calls started, calls ended and busy sessions agree.
TEST_F(CallFixture, SupersededCallCountsAsEnded) {
  auto& m = metrics::Metrics();
  auto ended = [&] {
    uint64_t n = 0;
    for (size_t i = 0; i < m.callsEnded.Size(); ++i) n += m.callsEnded.At(i).Value();
    return n;
  };
  const uint64_t started0 = m.callsStarted.Value(), ended0 = ended();
  const uint64_t superseded0 = m.CallEnded(metrics::CallEnd::Superseded).Value();
  ScriptedBot& bot = *world->bot;
  StartCall(5);
  ASSERT_TRUE(bot.WaitRequest(0));
  for (int i = 1; i <= 3; ++i) {
    Post(callsim::CallStart(agent_, station_, "0100000000"));
    ASSERT_TRUE(bot.WaitRequest(static_cast<size_t>(i)));
  }
  EXPECT_EQ(m.callsStarted.Value() - started0, 4u);
  EXPECT_EQ(m.CallEnded(metrics::CallEnd::Superseded).Value() - superseded0, 3u);
  EXPECT_EQ(ended() - ended0, 3u);  // one call is still in progress
  EndCall();
  ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
  EXPECT_EQ(ended() - ended0, 4u);
  EXPECT_EQ(m.CallEnded(metrics::CallEnd::Superseded).Value() - superseded0, 3u);
}

TEST_F(CallFixture, IdleCallExpiresWithAByeToTheGateway) {
  StartCall(5);
  ASSERT_TRUE(world->bot->WaitRequest(0));
  s->SetIdleLimit(200ms);
  ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
  EXPECT_EQ(s->CallID(), "");
  s->SetIdleLimit(MAX_SESSION_IDLE);
  // The gateway hears that the call is given up, so the caller does not stay on the line.
  auto bye = NextCommand();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->command, BYE_COMMAND);
  EXPECT_EQ(bye->payloadLen, 0u);
  EXPECT_EQ(bye->agentName, "agent5");
}

// A transcription is a conversation between the caller and a person: when it expires the session is
// reset, and the gateway's call is left alone.
TEST_F(CallFixture, IdleTranscriptionExpiresWithoutAByeToTheGateway) {
  StartCall(World::kTranscriptionSession);
  ASSERT_TRUE(Eventually([&] { return s->IsListening(); }));  // the call start has been taken
  s->SetIdleLimit(200ms);
  ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
  s->SetIdleLimit(MAX_SESSION_IDLE);
  EXPECT_FALSE(NextCommand(500ms)) << "a command to the gateway for an expired transcription";
}

TEST_F(CallFixture, FullEventTableHangsUp) {
  world->bot->Answer("STT", "Say something.", "Y");
  StartCall(0, "1009");
  ASSERT_TRUE(NextCommand());
  ASSERT_TRUE(Eventually([&] { return s->IsListening(); }));
  // Every slot taken: the recognised utterance cannot be parked for the session.
  EventH e;
  std::vector<Event*> taken;
  for (;;) {
    auto [slot, err] = e.AllocEvent(0);
    if (err != nullptr) break;
    taken.push_back(slot);
  }
  Speak();
  auto bye = NextCommand();
  for (Event* slot : taken) ASSERT_EQ(e.RemoveEvent(slot), nullptr);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->command, BYE_COMMAND);
  EXPECT_EQ(bye->payloadLen, 0u);
  EXPECT_EQ(bye->agentName, "agent0");
  ASSERT_TRUE(Eventually([&] { return !s->IsInCall() && s->CallID().empty(); }));
  EXPECT_EQ(world->bot->RequestCount(), 1u);  // only the INIT: the utterance never reached the bot
}

// Changes one agent's configuration for the length of a test (the pool keeps pointers to it).
class AgentChange {
 public:
  explicit AgentChange(int session)
      : agent_(const_cast<AgentConfig&>(*GetSession(session)->GetAgentConfig())), saved_(agent_) {}
  ~AgentChange() { agent_ = saved_; }
  AgentConfig& operator*() { return agent_; }
  AgentConfig* operator->() { return &agent_; }

 private:
  AgentConfig& agent_;
  const AgentConfig saved_;
};

TEST_F(CallFixture, ProcessAnswersAreReadAsProcessAnswersWhateverTheServiceInfoPath) {
  // The process answer must drive the dialogue whether the service-information path is unused,
  // a prefix of the process path, or the same path.
  for (const char* url1 : {"", "/proc", "/process", "/info"}) {
    SCOPED_TRACE(std::string("url1=") + url1);
    AgentChange agent(0);
    agent->Bot.URL1 = url1;
    world->bot->Reset();
    world->bot->Answer("END", "Goodbye.");
    StartCall(0, "1010");
    auto bye = NextCommand(10s);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->command, BYE_COMMAND);
    EXPECT_GT(bye->payloadLen, 0u);
    ASSERT_TRUE(s->BotStatus());
    EXPECT_EQ(s->BotStatus()->Action, "END");
    EndCall();
    ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
    close(voiceFd_);
    voiceFd_ = -1;
  }
}

TEST_F(CallFixture, KeysOfAnEntrySentAreNotCarriedIntoTheNextEntry) {
  struct Case {
    const char* name;
    int maxDigit;
    const char* first;  // keyed for the first question
    // At once, all queued before the first question is even spoken (true); or the last key only
    // once the second question was asked.
    bool ahead;
    const char* second;  // keyed after the second question (three digits complete it)
    const char* sent1;
    const char* sent2;
  } cases[] = {
      // The "#" after a count-complete entry closes that entry; it is not an entry of its own.
      {"end signal after the next question", 4, "1234#", false, "567", "1234", "567"},
      {"end signal before the next question", 4, "1234#", true, "567", "1234", "567"},
      // A key other than the end signal after a count-complete entry starts the next entry.
      {"another key after the next question", 4, "12345", false, "67", "1234", "567"},
      // One entry per question: keys after the entry are not sent again with the entry's keys.
      {"keys after an entry ended by the end signal", 6, "12#3#", true, "456", "12#", "456"},
  };
  ScriptedBot& bot = *world->bot;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bot.Reset();
    bot.Answer("DTMF", "Key your code.", "N", c.maxDigit);
    bot.Answer("DTMF", "Key three more.", "N", 3);
    bot.Answer("END", "Thank you.");
    std::string first = c.first;
    if (c.ahead) {
      bot.Hold();  // the session waits for the first answer while the keys arrive
      StartCall(3, "1003");
      ASSERT_TRUE(bot.WaitRequest(0));
      Key(first);
      bot.Release();
      ASSERT_TRUE(NextCommand());
    } else {
      StartCall(3, "1003");
      ASSERT_TRUE(bot.WaitRequest(0));
      ASSERT_TRUE(NextCommand());
      Key(first.substr(0, first.size() - 1));
    }
    auto sent1 = bot.WaitRequest(1);
    ASSERT_TRUE(sent1);
    EXPECT_EQ(sent1->talkText, c.sent1);
    auto ask = NextCommand();  // the second question has been asked
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->command, DTMF_COMMAND);
    if (!c.ahead) Key(first.substr(first.size() - 1));
    Key(c.second);
    auto sent2 = bot.WaitRequest(2);
    ASSERT_TRUE(sent2);
    EXPECT_EQ(sent2->method, "DTMF");
    EXPECT_EQ(sent2->talkText, c.sent2);
    EndCall();
    ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
    close(voiceFd_);
    voiceFd_ = -1;
    while (NextCommand(200ms)) {
    }
  }
}

TEST_F(CallFixture, EndOrTransferWhoseAnnouncementCannotBeSynthesizedStillReachesTheGateway) {
  struct Case {
    const char* action;
    uint32_t command;
  } cases[] = {{"END", BYE_COMMAND}, {"TRANSFER", REFER_COMMAND}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    world->bot->Reset();
    world->bot->Answer(c.action, "");  // nothing to synthesize: synthesis fails
    StartCall(2, "1002");
    auto cmd = NextCommand(10s);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->command, c.command);
    EXPECT_EQ(cmd->payloadLen, 0u);  // no audio
    EXPECT_TRUE(cmd->Complete());
    EXPECT_EQ(cmd->telNo, "5551234");  // the answer's number: the transfer target
    EndCall();
    ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
    close(voiceFd_);
    voiceFd_ = -1;
  }
}

TEST_F(CallFixture, BotFailEndsOrTransfersTheCallWhenABotTurnFails) {
  struct Case {
    const char* name;
    std::function<void(ScriptedBot&, AgentConfig&)> fail;  // how the bot turn fails
    BotFailConfig botFail;
    std::optional<uint32_t> command;  // none: the dialogue waits
    bool audio;
  } cases[] = {
      {"unreachable",
       [](ScriptedBot&, AgentConfig& a) { a.Bot.Port = 1; },
       {"END", "", "Sorry, please call again."},
       BYE_COMMAND,
       true},
      {"garbage",
       [](ScriptedBot& b, AgentConfig&) { b.AnswerRaw("<html>busy</html>"); },
       {"TRANSFER", "1588", ""},
       REFER_COMMAND,
       false},
      {"unknown action",
       [](ScriptedBot& b, AgentConfig&) { b.Answer("WAIT", "Hold on."); },
       {"END", "", ""},
       BYE_COMMAND,
       false},
      {"STT with nothing to say",
       [](ScriptedBot& b, AgentConfig&) { b.Answer("STT", ""); },
       {"TRANSFER", "1588", "One moment, please."},
       REFER_COMMAND,
       true},
      {"DTMF with nothing to say",
       [](ScriptedBot& b, AgentConfig&) { b.Answer("DTMF", "", "N", 4); },
       {"END", "", "Goodbye."},
       BYE_COMMAND,
       true},
      {"unknown BOTFAIL action",
       [](ScriptedBot& b, AgentConfig&) { b.AnswerRaw("{"); },
       {"HANGUP", "", "Goodbye."},
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world->bot->Reset();
    AgentChange agent(4);
    agent->BotFail = c.botFail;
    c.fail(*world->bot, *agent);
    const uint64_t failed = BotFailures();
    StartCall(4, "1004");
    if (!c.command) {
      ASSERT_TRUE(Eventually([&] { return BotFailures() > failed; }));  // the INIT failed
      ASSERT_TRUE(WaitLoopPast());       // and the session has acted on it
      EXPECT_FALSE(NextCommand(200ms));  // nothing spoken: the dialogue waits
    } else {
      auto cmd = NextCommand(10s);
      ASSERT_TRUE(cmd);
      EXPECT_EQ(cmd->command, *c.command);
      EXPECT_EQ(cmd->telNo, c.botFail.TelNo);
      EXPECT_EQ(cmd->payloadLen > 0, c.audio);
      EXPECT_TRUE(cmd->Complete());
    }
    EXPECT_TRUE(s->IsInCall());  // as after the bot's own END: the gateway ends the call
    EndCall();
    ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
    close(voiceFd_);
    voiceFd_ = -1;
  }
}

TEST_F(CallFixture, AJobWhoseSlotWasFreedIsDropped) {
  // The same slot posted twice: the second job finds its slot free.
  EventH e;
  auto [slot, err] = e.AllocEvent(42);
  ASSERT_EQ(err, nullptr);
  ASSERT_EQ(e.PostEvent(1, slot), nullptr);
  ASSERT_EQ(e.PostEvent(1, slot), nullptr);
  // The session goes on serving calls.
  world->bot->Answer("END", "Goodbye.");
  StartCall(1, "1011");
  auto bye = NextCommand(10s);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->command, BYE_COMMAND);
}

// The call's story in the log: its start with the call id the bot sees, each turn, its end.
TEST_F(CallFixture, TheLogTellsTheCallsStory) {
  vektest::LogCapture log(LOG_LEVEL_INFO);
  ScriptedBot& bot = *world->bot;
  bot.Answer("STT", "Hello, how can I help?", "Y");
  bot.Answer("END", "Goodbye.", "N");
  StartCall(2, "1022");
  auto init = bot.WaitRequest(0);
  ASSERT_TRUE(init);
  ASSERT_TRUE(NextCommand());
  ASSERT_TRUE(Eventually([&] { return s->IsListening(); }));
  Speak();
  auto bye = NextCommand();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->command, BYE_COMMAND);
  EndCall();
  ASSERT_TRUE(Eventually([&] { return !s->IsInCall(); }));
  const std::string id = "Call [" + init->callId + "]";
  std::string text;
  ASSERT_TRUE(Eventually([&] {
    text = log.Text();
    return text.find(id + " ended") != std::string::npos;
  }));
  EXPECT_NE(text.find("[INFO][002]> " + id + " started - station 1022, caller "), std::string::npos)
      << text;
  EXPECT_NE(text.find(id + " turn 1 - action STT, bot "), std::string::npos) << text;
  EXPECT_NE(text.find(id + " turn 2 - action END, bot "), std::string::npos) << text;
  EXPECT_NE(text.find(", command BYE, caller waited "), std::string::npos) << text;
  EXPECT_NE(text.find(id + " ended - bye by the bot, duration "), std::string::npos) << text;
  EXPECT_NE(text.find(", 2 turn(s)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vek
