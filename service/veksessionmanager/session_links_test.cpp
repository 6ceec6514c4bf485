// A call's connections end with the call: the gateway's command port and the bot, both real
// listeners on loopback, see the session close its connections to them once the call is over,
// and the turns of one call share one connection to the bot.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <map>
#include <thread>

#include "command_receiver.h"
#include "eventually.h"
#include "gateway_records.h"
#include "loopback_peer.h"
#include "recorddata/responsecs.h"
#include "vekintake/voice_endpoint.h"
#include "veksessionmanager/test_support/session_test_support.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"

namespace vek {
namespace {

using vektest::Eventually;

using namespace std::chrono_literals;

// The process-wide parts: one session whose bot is a hand-driven peer and whose gateway hands a
// command over only once the service has closed its connection.
class World : public ::testing::Environment {
 public:
  void SetUp() override {
    bot = std::make_unique<vektest::LoopbackPeer>();
    callsim::CommandReceiver::Options options;
    options.handOverWhenComplete = false;
    options.idleTimeout = 120s;  // far beyond every wait below: a kept connection is never handed
    gateway = callsim::CommandReceiver::Start(options);
    ASSERT_NE(gateway, nullptr);
    manager = LoadTestPool(1, gateway->Port(), TestAgent("agent0", "voicegateway", bot->port()));
    ASSERT_NE(manager, nullptr);
  }
  // Before the process's exit takes the call event loop down: the session's voice endpoint hands
  // its last work to that loop as the pool goes.
  void TearDown() override {
    manager.reset();
    gateway.reset();
    bot.reset();
  }

  std::unique_ptr<vektest::LoopbackPeer> bot;
  std::unique_ptr<callsim::CommandReceiver> gateway;
  std::unique_ptr<SessionManager> manager;
};

World* world = static_cast<World*>(::testing::AddGlobalTestEnvironment(new World));

// One process request read off the bot's accepted connection: its method ("" when none came).
std::string ReadBotRequest(vektest::LoopbackPeer& bot) {
  std::string got;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    std::string more = bot.ReceiveSome(1000);
    got += more;
    auto head = got.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    auto length = got.find("Content-Length: ");
    if (length == std::string::npos || length > head) return "";
    size_t bodyBytes = std::stoul(got.substr(length + 16));
    if (got.size() < head + 4 + bodyBytes) continue;
    return nlohmann::json::parse(got.substr(head + 4, bodyBytes)).value("method", "");
  }
  return "";
}

void Answer(vektest::LoopbackPeer& bot, const std::string& action, const std::string& text) {
  nlohmann::ordered_json j = {{"resultCode", 200},
                              {"token", "tok"},
                              {"action", action},
                              {"announceMents", text},
                              {"data", {{"bargeIn", "Y"}, {"telNo", "5551234"}}}};
  std::string body = j.dump();
  bot.Send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
}

class CallLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    s = GetSession(0);
    ASSERT_NE(s, nullptr);
    while (world->gateway->Next(0ms)) {
    }
  }
  void TearDown() override {
    if (s->IsInCall()) {
      Post(callsim::CallEnd("agent0", "1001"));
      Eventually([&] { return !s->IsInCall(); });
    }
    if (voiceFd_ >= 0) close(voiceFd_);
    Eventually([&] { return s->RunningVoiceTasks() == 0; });
    s->SetIdleLimit(MAX_SESSION_IDLE);
  }

  void StartCall() {
    voiceFd_ = AttachVoiceLink(*s, 1001);
    s->BeginCall();
    Post(callsim::CallStart("agent0", "1001", "01012345678"));
  }
  void Post(const callsim::CallSignalRecord& record) {
    EventH e;
    auto [slot, err] = e.AllocEvent(Parsed(record));
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(e.PostEvent(0, slot), nullptr);
  }
  // Speech and then silence on the caller's side, 20 packets each.
  void Speak() { SendSpeech(voiceFd_, 1001, seq_); }

  VekSession* s = nullptr;
  int voiceFd_ = -1;
  int seq_ = 0;
};

// How the call ends: the gateway's end signal after the bot's goodbye, or the session giving up an
// idle call (its own BYE).
enum class End { GatewayEndSignal, IdleExpiry };

void PrintTo(End end, std::ostream* os) {
  *os << (end == End::GatewayEndSignal ? "gateway end signal" : "idle expiry");
}

class CallLinksEnd : public CallLinks, public ::testing::WithParamInterface<End> {};

TEST_P(CallLinksEnd, TheCallsGatewayAndBotConnectionsCloseWhenItEnds) {
  vektest::LoopbackPeer& bot = *world->bot;
  StartCall();
  ASSERT_TRUE(bot.Accept(20000));
  ASSERT_EQ(ReadBotRequest(bot), "INIT");
  Answer(bot, "STT", "Hello, how can I help?");
  ASSERT_TRUE(Eventually([&] { return s->IsListening(); }));  // the greeting went out

  // The next turn comes on the same connection: the call keeps it while it lasts.
  Speak();
  ASSERT_EQ(ReadBotRequest(bot), "STT");
  if (GetParam() == End::GatewayEndSignal) {
    Answer(bot, "END", "Goodbye.");
    // The session is answering: the end signal is taken once the goodbye has been sent.
    Post(callsim::CallEnd("agent0", "1001"));
  } else {
    s->SetIdleLimit(300ms);
    Answer(bot, "WAIT", "");
  }

  // Both commands' connections close: the greeting's when the next command goes or the call
  // ends, the goodbye's with the call (a hang-up of our own has a connection of its own). A
  // connection kept open would be handed over only after the gateway's idle time-out, long after
  // these waits.
  std::map<uint32_t, callsim::ReceivedCommand> closed;
  for (int i = 0; i < 2; ++i) {
    auto command = world->gateway->Next(20s);
    ASSERT_TRUE(command) << "command " << i << " still open";
    EXPECT_TRUE(command->peerClosed);
    EXPECT_TRUE(command->Complete());
    closed[command->command] = *command;
  }
  ASSERT_TRUE(closed.contains(TTS_COMMAND));
  ASSERT_TRUE(closed.contains(BYE_COMMAND));
  EXPECT_GT(closed[TTS_COMMAND].payloadLen, 0u);
  // The bot's goodbye has audio; the session's own hang-up has none.
  EXPECT_EQ(closed[BYE_COMMAND].payloadLen > 0, GetParam() == End::GatewayEndSignal);

  EXPECT_TRUE(bot.ClientClosed(20000));  // the bot's connection went with the call
  ASSERT_TRUE(Eventually([&] { return !s->IsInCall() && !s->HoldsConnections(); }));
}

INSTANTIATE_TEST_SUITE_P(Ends, CallLinksEnd,
                         ::testing::Values(End::GatewayEndSignal, End::IdleExpiry),
                         [](const auto& info) {
                           return info.param == End::GatewayEndSignal ? "GatewayEndSignal"
                                                                      : "IdleExpiry";
                         });

}  // namespace
}  // namespace vek
