// The "KORVIN" recogniser against the LVCSR server simulator on loopback.
#include "stt_korvin/stt_korvin.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "lvcsrsim/server.h"
#include "refusing_port.h"
#include "stdout_capture.h"
#include "veklog/veklog.h"

namespace vek {
namespace {

using lvcsrsim::Fault;

// 14 letters, as the delivered configuration has; distinctive enough to be searched for.
constexpr const char* kCode = "QWERTZUIOPASDF";
constexpr KorvinTimeouts kShort{1, 1};

// The process log, written at every level to a temporary directory, for the whole run: the
// recogniser's tasks may still log between tests.
vektest::LogCapture& Logged() {
  static vektest::LogCapture log;
  return log;
}

// 16-bit audio whose bytes differ from chunk to chunk, so that what arrived can be compared.
std::vector<uint8_t> Audio(size_t n) {
  std::vector<uint8_t> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>((i * 7 + i / 1600) % 251);
  return a;
}

std::string Bytes(const std::vector<uint8_t>& a, size_t n) {
  return std::string(reinterpret_cast<const char*>(a.data()), n);
}

// A server that recognises `words` in every utterance.
lvcsrsim::Script Says(const std::vector<std::string>& words, int epdAfterChunk = 0) {
  lvcsrsim::Script script;
  script.utterances = {lvcsrsim::utteranceOf(words, epdAfterChunk)};
  return script;
}

using vektest::RefusingPort;

class SttKorvin : public ::testing::Test {
 protected:
  void SetUp() override {
    Logged();
    unsetenv(kLvcsrAuthEnv);
  }
  void TearDown() override {
    if (sim_) sim_->stop();
    unsetenv(kLvcsrAuthEnv);
  }

  void Start(lvcsrsim::Script script) {
    if (sim_) sim_->stop();
    events_.clear();
    script.authCode = kCode;
    lvcsrsim::ServerOptions options;
    options.log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      events_.push_back(line);
    };
    sim_ = std::make_unique<lvcsrsim::Server>(options, std::move(script));
    std::string why;
    ASSERT_TRUE(sim_->start(&why)) << why;
  }

  STTConfig Conf(std::string auth = kCode) const {
    STTConfig c;
    c.Value = true;
    c.Name = "KORVIN";
    c.SrcIP = "127.0.0.1";
    c.Port = sim_ ? sim_->port() : 0;
    c.Auth = std::move(auth);
    return c;
  }

  KorvinSettings Settings() const { return KorvinSettings{kCode, kShort}; }

  // Waits (bounded) until the simulator has seen every accepted connection closed.
  bool AllConnectionsClosed() {
    for (int i = 0; i < 500; ++i) {
      int closed = 0;
      {
        std::lock_guard lock(mu_);
        for (const auto& e : events_) closed += e.ends_with(": closed") ? 1 : 0;
      }
      if (closed == sim_->connectionsAccepted()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<std::string> RequestNames() const {
    std::vector<std::string> names;
    for (const auto& r : sim_->requests()) names.push_back(r.name);
    return names;
  }

  std::unique_ptr<lvcsrsim::Server> sim_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

TEST_F(SttKorvin, SendsWholeChunksOnlyThenTheEmptyFinalChunk) {
  const struct {
    size_t bytes;
    int speechChunks;
  } cases[] = {
      {9280, 5},  // 15 loud and 14 quiet packets: the last 1280 bytes are not sent
      {1599, 0},  // shorter than a chunk: only the final chunk goes
      {3200, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Start(Says({"하나", "둘"}));
    const std::vector<uint8_t> audio = Audio(c.bytes);

    auto [engine, err] = NewSTTS("127.0.0.1", sim_->port(), Settings());
    ASSERT_EQ(err, nullptr);
    STTEngineResult r = engine->SendSTT(audio);
    EXPECT_EQ(r.err, VEKERRSTTOK);
    EXPECT_EQ(r.text, " 하나 둘");
    EXPECT_EQ(engine->uEndOfSpeech, 1);
    engine->Close();

    ASSERT_EQ(sim_->channels().size(), 1u);
    const lvcsrsim::ChannelRecord ch = sim_->channels()[0];
    EXPECT_EQ(ch.chunks, c.speechChunks + 1);
    EXPECT_TRUE(ch.endFlagSeen);
    EXPECT_EQ(ch.audio, Bytes(audio, static_cast<size_t>(c.speechChunks) * 1600));
    EXPECT_EQ(ch.resultFetches, 1);
    EXPECT_TRUE(ch.closed);

    std::vector<std::string> expected = {"SET_AUTHENTICATION", "OPEN", "SET_LEXICON"};
    std::vector<size_t> sizes;
    for (const auto& req : sim_->requests()) {
      if (req.name == "MSG_SPEECH_DATA") sizes.push_back(req.payload.size());
    }
    for (int i = 0; i <= c.speechChunks; ++i) expected.push_back("MSG_SPEECH_DATA");
    expected.insert(expected.end(), {"SEND_RESULT", "CLOSE"});
    EXPECT_EQ(RequestNames(), expected);
    // Each speech chunk is its end flag and 1600 bytes; the final one is the flag "1" alone.
    std::vector<size_t> expectedSizes(c.speechChunks, 1601);
    expectedSizes.push_back(1);
    EXPECT_EQ(sizes, expectedSizes);
    EXPECT_TRUE(AllConnectionsClosed());
    sim_->stop();
  }
}

TEST_F(SttKorvin, StopsSendingWhenTheServerFindsTheEndOfSpeech) {
  Start(Says({"네"}, /*epdAfterChunk=*/2));
  const std::vector<uint8_t> audio = Audio(9280);

  auto [engine, err] = NewSTTS("127.0.0.1", sim_->port(), Settings());
  ASSERT_EQ(err, nullptr);
  STTEngineResult r = engine->SendSTT(audio);
  engine->Close();

  EXPECT_EQ(r.err, VEKERRSTTOK);
  EXPECT_EQ(r.text, " 네");
  EXPECT_EQ(engine->uEndOfSpeech, 0);
  const lvcsrsim::ChannelRecord ch = sim_->channels().at(0);
  EXPECT_EQ(ch.chunks, 2);  // no third chunk and no final empty chunk
  EXPECT_FALSE(ch.endFlagSeen);
  EXPECT_EQ(ch.audio, Bytes(audio, 3200));
  EXPECT_EQ(ch.resultFetches, 1);
  EXPECT_TRUE(ch.closed);
}

TEST_F(SttKorvin, JoinsTheWordsWithALeadingSpaceAndSkipsEps) {
  const struct {
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      {{"a", "<eps>", "b"}, " a b"},
      {{"<eps>", "안녕하세요"}, " 안녕하세요"},
      {{"<eps>", "<eps>"}, ""},
      {{"<EPS>", "<eps> "}, " <EPS> <eps> "},  // only the exact token is skipped
      {{}, ""},                                // no words: an empty text, still a success
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Start(Says(c.words));
    STTEngineResult r = RecognizeKorvin(Audio(4000), Conf(), Settings());
    EXPECT_EQ(r.err, VEKERRSTTOK);
    EXPECT_EQ(r.text, c.text);
    sim_->stop();
  }
}

TEST(SttKorvinResultData, JoinsEntriesAsTheServiceExpects) {
  char a[] = "a", eps[] = "<eps>", b[] = "b", empty[] = "";
  LVCSR_DATA_RESULT entries[4] = {};
  entries[0].pTokenStr = a;
  entries[1].pTokenStr = eps;
  entries[2].pTokenStr = b;
  entries[3].pTokenStr = empty;
  EXPECT_EQ(getResultData(entries, 3), " a b");
  EXPECT_EQ(getResultData(entries, 4), " a b ");  // an empty token still adds its space
  EXPECT_EQ(getResultData(entries, 0), "");
  EXPECT_EQ(getResultData(entries, -3), "");
  EXPECT_EQ(getResultData(nullptr, 2), "");
  entries[0].pTokenStr = nullptr;  // never produced by the library; skipped rather than read
  EXPECT_EQ(getResultData(entries, 3), " b");
}

TEST_F(SttKorvin, RefusesAnEmptyAddressOrABadPortWithoutNetworkAccess) {
  Start({});
  const struct {
    std::string address;
    int port;
  } cases[] = {{"", sim_->port()}, {"127.0.0.1", 0}, {"127.0.0.1", -1}, {"127.0.0.1", 70000}};
  for (const auto& c : cases) {
    auto [engine, err] = NewSTTS(c.address, c.port, Settings());
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(err, VEKERRInvalidParam) << c.address << ":" << c.port;
  }
  EXPECT_EQ(sim_->connectionsAccepted(), 0);
}

TEST_F(SttKorvin, AServerThatIsDownIsAConnectFailure) {
  RefusingPort down;
  ASSERT_NE(down.port, 0);
  auto [engine, err] = NewSTTS("127.0.0.1", down.port, Settings());
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(err, VEKERRSTTConnectTimeout);
  EXPECT_NE(err.GetError().value_or("").find("cannot connect"), std::string::npos);
}

// Each refusal while connecting: the engine is not made, the connection is closed.
TEST_F(SttKorvin, RefusalsWhileConnectingAreInitFailures) {
  const struct {
    const char* request;
    Fault fault;
    std::string code;
  } cases[] = {
      {"SET_AUTHENTICATION", Fault::Nack, kCode},
      {"SET_AUTHENTICATION", Fault::Silent, kCode},  // past the read time-out
      {"SET_AUTHENTICATION", Fault::None, "WRONGCODEWRONG"},
      {"OPEN", Fault::Error, kCode},
      {"OPEN", Fault::HangUp, kCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " " + lvcsrsim::faultName(c.fault) + " " + c.code);
    lvcsrsim::Script script;
    if (c.fault != Fault::None) script.faults[c.request] = c.fault;
    Start(script);
    auto [engine, err] = NewSTTS("127.0.0.1", sim_->port(), KorvinSettings{c.code, kShort});
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(err, VEKERRSTTFailInit);
    EXPECT_TRUE(AllConnectionsClosed());
    EXPECT_EQ(sim_->connectionsAccepted(), 1);
    sim_->stop();
  }
}

// Each failure after the channel is open: an empty text and the value of the failing step, the
// connection closed whatever happened.
TEST_F(SttKorvin, FailuresWhileSendingEndTheUtterance) {
  const struct {
    const char* request;
    Fault fault;
    int from;  // occurrence of the request that fails
    VekErr err;
  } cases[] = {
      {"SET_LEXICON", Fault::Nack, 1, VEKERRSTTFailInit},
      {"MSG_SPEECH_DATA", Fault::HangUp, 1, VEKERRSTTSendFail},
      {"MSG_SPEECH_DATA", Fault::HangUp, 3, VEKERRSTTSendFail},
      {"MSG_SPEECH_DATA", Fault::Silent, 6, VEKERRSTTSendFail},  // the final empty chunk
      {"SEND_RESULT", Fault::Error, 1, VEKERRSTTSendFail},
      {"SEND_RESULT", Fault::Nack, 1, VEKERRSTTSendFail},
      {"SEND_RESULT", Fault::Malformed, 1, VEKERRSTTSendFail},
      {"SEND_RESULT", Fault::Truncated, 1, VEKERRSTTSendFail},
      {"SEND_RESULT", Fault::Silent, 1, VEKERRSTTSendFail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " " + lvcsrsim::faultName(c.fault) + " from " +
                 std::to_string(c.from));
    lvcsrsim::Script script;
    script.utterances = {lvcsrsim::utteranceOf({"하나"})};
    script.faults[c.request] = c.fault;
    script.faultFrom[c.request] = c.from;
    Start(script);

    auto [engine, err] = NewSTTS("127.0.0.1", sim_->port(), Settings());
    ASSERT_EQ(err, nullptr);
    STTEngineResult r = engine->SendSTT(Audio(8000));
    engine->Close();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.text, "");
    EXPECT_FALSE(r.err.GetError().value_or("").empty());
    EXPECT_TRUE(AllConnectionsClosed());
    // Nothing follows the failed exchange on that connection: not even the channel close.
    const std::vector<std::string> names = RequestNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), c.request);
    sim_->stop();
  }
}

TEST_F(SttKorvin, TheCaptureGetsTextOrARecognitionFailureCarryingTheEngineValue) {
  RegisterSTTEngine("KORVIN", MakeKorvinEngine(kShort));

  Start(Says({"예", "<eps>", "맞아요"}));
  STTEngineResult ok = RecognizeWith("KORVIN", Audio(6400), Conf());
  EXPECT_EQ(ok.err, VEKERRSTTOK);
  EXPECT_EQ(ok.text, " 예 맞아요");
  EXPECT_TRUE(sim_->channels().at(0).closed);
  EXPECT_TRUE(AllConnectionsClosed());
  sim_->stop();

  // Whatever fails, the voice task gets VEKERRSTTFail, so it reports the utterance and clears it.
  lvcsrsim::Script failing;
  failing.faults["MSG_SPEECH_DATA"] = Fault::HangUp;
  Start(failing);
  STTEngineResult sendFail = RecognizeWith("KORVIN", Audio(6400), Conf());
  EXPECT_EQ(sendFail.err, VEKERRSTTFail);
  EXPECT_EQ(sendFail.text, "");
  EXPECT_NE(sendFail.err.Cause().find("Code: 5505"), std::string::npos) << sendFail.err.Cause();
  EXPECT_TRUE(AllConnectionsClosed());
  sim_->stop();

  RefusingPort down;
  STTConfig conf = Conf();
  conf.Port = down.port;
  STTEngineResult connectFail = RecognizeWith("KORVIN", Audio(6400), conf);
  EXPECT_EQ(connectFail.err, VEKERRSTTFail);
  const std::string cause = connectFail.err.Cause();
  EXPECT_NE(cause.find("Code: 5507, Message: stt: Initialized Error, Error: cannot connect"),
            std::string::npos)
      << cause;
  EXPECT_NE(Logged().Text().find("[ERROR][-1]> Connect STT ERROR - Code: 5507"), std::string::npos);
}

TEST_F(SttKorvin, TheCodeComesFromTheSettingOrTheEnvironment) {
  Start(Says({"네"}));  // the simulator accepts only kCode

  EXPECT_EQ(KorvinSettingsFrom(Conf()).authCode, kCode);
  EXPECT_EQ(RecognizeKorvin(Audio(3200), Conf(), KorvinSettingsFrom(Conf(), kShort)).err,
            VEKERRSTTOK);

  // The attribute wins over the environment.
  setenv(kLvcsrAuthEnv, "SOMETHINGELSE!", 1);
  EXPECT_EQ(KorvinSettingsFrom(Conf()).authCode, kCode);

  // An empty attribute falls back to the environment.
  setenv(kLvcsrAuthEnv, kCode, 1);
  EXPECT_EQ(RecognizeKorvin(Audio(3200), Conf(""), KorvinSettingsFrom(Conf(""), kShort)).err,
            VEKERRSTTOK);

  // Neither: an empty code is sent, the server refuses it, and the cause says what is missing.
  unsetenv(kLvcsrAuthEnv);
  auto [engine, err] = NewSTTS("127.0.0.1", sim_->port(), KorvinSettingsFrom(Conf(""), kShort));
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(err, VEKERRSTTFailInit);
  EXPECT_NE(err.GetError().value_or("").find(kLvcsrAuthEnv), std::string::npos);
  EXPECT_TRUE(AllConnectionsClosed());
}

TEST_F(SttKorvin, TheCodeIsNeverLoggedPrintedOrPutInACause) {
  RegisterSTTEngine("KORVIN", MakeKorvinEngine(kShort));
  vektest::StdoutCapture out;
  std::vector<std::string> causes;

  Start(Says({"네"}));
  EXPECT_EQ(RecognizeWith("KORVIN", Audio(3200), Conf()).err, VEKERRSTTOK);
  sim_->stop();

  for (const char* request : {"SET_AUTHENTICATION", "OPEN", "SEND_RESULT"}) {
    lvcsrsim::Script script;
    script.faults[request] = Fault::Nack;
    Start(script);
    STTEngineResult r = RecognizeWith("KORVIN", Audio(3200), Conf());
    EXPECT_EQ(r.err, VEKERRSTTFail);
    causes.push_back(r.err.Cause());
    sim_->stop();
  }
  RefusingPort down;
  STTConfig conf = Conf();
  conf.Port = down.port;
  STTEngineResult refused = RecognizeWith("KORVIN", Audio(3200), conf);
  EXPECT_EQ(refused.err, VEKERRSTTFail);
  causes.push_back(refused.err.Cause());

  const std::string printed = out.Finish();
  const std::string logged = Logged().Text();
  EXPECT_NE(logged.find("Connect STT ERROR"), std::string::npos);  // the log was written
  EXPECT_EQ(logged.find(kCode), std::string::npos);
  EXPECT_EQ(printed.find(kCode), std::string::npos);
  for (const std::string& cause : causes) EXPECT_EQ(cause.find(kCode), std::string::npos) << cause;
}

}  // namespace
}  // namespace vek
