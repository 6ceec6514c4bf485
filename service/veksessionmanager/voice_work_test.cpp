// The voice path on the event loop: transcription calls ("voicecapture") with real sessions, their
// loops running, voice over loopback TCP through the intake's endpoint, and a scripted recogniser
// that names what it was given (the caller's loudness and the utterance's length in packets), or
// hangs for one loudness until released.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "gateway_records.h"
#include "vekintake/voice_endpoint.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"

namespace vek {
namespace {

using namespace std::chrono_literals;

constexpr int kSessions = 6;
constexpr int16_t kStuckLoudness = 7777;

// The recogniser: "<loudness>:<packets>" for an utterance, after a wait while it is stuck.
class ScriptedRecogniser {
 public:
  STTEngineResult Recognise(std::span<const uint8_t> utterance) {
    const auto loudness = static_cast<int16_t>(utterance[0] | (utterance[1] << 8));
    if (loudness == kStuckLoudness) {
      std::unique_lock lock(mu_);
      ++stuck_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    return {fmt::format("{}:{}", loudness, utterance.size() / 320), VEKERRSTTOK};
  }
  bool WaitStuck() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return stuck_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int stuck_ = 0;
  bool released_ = false;
};

ScriptedRecogniser* recogniser = nullptr;

// What the agent-assist server would get: the messages of one call, in order.
class RecordingAssist : public AgentAssistConn {
 public:
  std::string SendMessage(std::string_view txrx, std::string_view, std::string_view message,
                          int64_t seq) override {
    return fmt::format("{}|{}|{}", txrx, seq, message);
  }
  VekErr Write(const std::string& message) override {
    std::lock_guard lock(mu_);
    messages_.push_back(message);
    cv_.notify_all();
    return nullptr;
  }
  // The first `n` messages, waiting up to `limit` for them.
  std::optional<std::vector<std::string>> Wait(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return messages_.size() >= n; })) return std::nullopt;
    return std::vector<std::string>(messages_.begin(), messages_.begin() + static_cast<long>(n));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

class World : public ::testing::Environment {
 public:
  void SetUp() override {
    recogniser = new ScriptedRecogniser();
    RegisterSTTEngine("ZEP", [](std::span<const uint8_t> u, const STTConfig&) {
      return recogniser->Recognise(u);
    });
    std::string agents;
    for (int i = 0; i < kSessions; ++i) {
      agents += fmt::format(R"(<AGENT name="agent{}" action="voicecapture"/>)", i);
    }
    auto [config, err] = ParseConfig(
        fmt::format(R"(<ZIVAZ><SERVER channels="{}"/><VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>)"
                    R"(<STT name="ZEP"/>{}</ZIVAZ>)",
                    kSessions, agents),
        "/tmp");
    ASSERT_EQ(err, nullptr);
    gVekConfig = config.release();
    GetServiceStatus()->SetVekConfig(gVekConfig);
    manager = NewSessionManager(*gVekConfig);
    manager->Load();
  }
  // The pool first, while the call event loop that its voice endpoints use still runs.
  void TearDown() override { manager.reset(); }
  std::unique_ptr<SessionManager> manager;
};

::testing::Environment* const world = ::testing::AddGlobalTestEnvironment(new World);

// One transcription call: the intake's part (endpoint, agent-assist client, call start) done by
// the test, the gateway's voice sent on a plain socket.
class Call {
 public:
  Call(int session, uint32_t station) : session_(session), station_(station) {
    VekSession* s = GetSession(session);
    VekNetAddr addr = NewNetAddrWithIPPort("127.0.0.1", 0);
    auto listener = NewTCP(&addr, nullptr);
    EXPECT_EQ(listener->Listen(), nullptr);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(listener->ListenerAddr()->Port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    auto [link, err] = listener->AcceptLink();
    EXPECT_EQ(err, nullptr);
    endpoint_ = std::make_shared<VoiceEndpoint>(station, session, 60s);
    EXPECT_TRUE(endpoint_->Attach(std::shared_ptr<VekTCPNet>(std::move(link)), {}));
    s->SetVoiceNeter(endpoint_);
    s->SetWSConn(assist);
    s->BeginCall();
    Post(callsim::CallStart(s->GetAgentConfig()->Name, std::to_string(station), "0101234"));
  }
  ~Call() {
    VekSession* s = GetSession(session_);
    Post(callsim::CallEnd(s->GetAgentConfig()->Name, std::to_string(station_)));
    endpoint_->Close().IgnoreError();
    ::close(fd_);
    for (int i = 0; i < 2000 && (s->IsInCall() || s->RunningVoiceTasks() > 0); ++i) {
      std::this_thread::sleep_for(5ms);
    }
  }

  // One utterance of the caller: `loud` packets at `loudness`, then enough silence to end it.
  void Say(int16_t loudness, int loud) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < loud + 15; ++i) {
      callsim::VoicePacketFields f;
      f.station = station_;
      f.seq = seq_++;
      f.type = callsim::RX;
      auto p = callsim::BuildVoicePacket(f, callsim::ConstantPayload(i < loud ? loudness : 0));
      bytes.insert(bytes.end(), p.begin(), p.end());
    }
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  std::shared_ptr<RecordingAssist> assist = std::make_shared<RecordingAssist>();

 private:
  void Post(const callsim::CallSignalRecord& record) {
    CallSignal cs;
    ASSERT_EQ(cs.Parse(record), nullptr);
    EventH e;
    auto [slot, err] = e.AllocEvent(cs);
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(e.PostEvent(session_, slot), nullptr);
  }

  int session_;
  uint32_t station_;
  uint32_t seq_ = 0;
  int fd_ = -1;
  std::shared_ptr<VoiceEndpoint> endpoint_;
};

// The text and sequence number of a recorded "RX|seq|text" message.
std::pair<int64_t, std::string> SeqAndText(const std::string& message) {
  auto a = message.find('|');
  auto b = message.find('|', a + 1);
  return {std::stoll(message.substr(a + 1, b - a - 1)), message.substr(b + 1)};
}

TEST(VoiceOnTheEventLoop, EachCallsUtterancesComeOutInTheOrderSpoken) {
  // More calls than reactor threads, all speaking at once; each utterance a different length.
  constexpr int kCalls = 4;
  constexpr int kUtterances = 6;
  std::vector<std::unique_ptr<Call>> calls;
  for (int c = 0; c < kCalls; ++c) calls.push_back(std::make_unique<Call>(c, 2000 + c));
  for (int u = 0; u < kUtterances; ++u) {
    for (int c = 0; c < kCalls; ++c) calls[c]->Say(static_cast<int16_t>(1000 + 100 * c), 16 + u);
  }
  for (int c = 0; c < kCalls; ++c) {
    SCOPED_TRACE(c);
    auto messages = calls[c]->assist->Wait(kUtterances, 20s);
    ASSERT_TRUE(messages);
    for (int u = 0; u < kUtterances; ++u) {
      auto [seq, text] = SeqAndText((*messages)[u]);
      // 14 quiet packets stay with each utterance before the 15th ends it.
      EXPECT_EQ(text, fmt::format("{}:{}", 1000 + 100 * c, 16 + u + 14)) << (*messages)[u];
      if (u > 0) {
        EXPECT_EQ(seq, SeqAndText((*messages)[u - 1]).first + 1);
      }
    }
  }
}

TEST(VoiceOnTheEventLoop, AStuckRecogniserHoldsUpOnlyItsOwnCall) {
  Call stuck(4, 3001);
  Call other(5, 3002);
  stuck.Say(kStuckLoudness, 20);
  stuck.Say(1500, 17);  // waits behind its own call's recognition
  ASSERT_TRUE(recogniser->WaitStuck());
  other.Say(1200, 18);
  other.Say(1300, 19);
  auto others = other.assist->Wait(2, 10s);
  ASSERT_TRUE(others);  // the other call is heard while the first one's recogniser hangs
  EXPECT_EQ(SeqAndText((*others)[0]).second, "1200:32");
  EXPECT_EQ(SeqAndText((*others)[1]).second, "1300:33");
  EXPECT_FALSE(stuck.assist->Wait(1, 0ms));

  recogniser->Release();
  auto mine = stuck.assist->Wait(2, 10s);
  ASSERT_TRUE(mine);
  EXPECT_EQ(SeqAndText((*mine)[0]).second, fmt::format("{}:34", kStuckLoudness));
  EXPECT_EQ(SeqAndText((*mine)[1]).second, "1500:31");
}

}  // namespace
}  // namespace vek
