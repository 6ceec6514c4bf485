// The simulator against the service's real call intake and real sessions on loopback; the test
// plays the rest of the service (it takes the posted call signals from the session's queue,
// reads the voice from the session's endpoint and sends the commands to the simulator).
#include "simulator.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "audio_file.h"
#include "eventually.h"
#include "line_audio.h"
#include "recorddata/recorddata.h"
#include "recorddata/responsecs.h"
#include "tempdir.h"
#include "vekevent/vekevent.h"
#include "vekintake/vekintake.h"
#include "veknet/veknet.h"
#include "veksessionmanager/test_support/voice_read_test_support.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;

class ServiceSide {
 public:
  explicit ServiceSide(const std::string& agent) {
    vek::AgentConfig a;
    a.Name = agent;
    a.Action = "voicegateway";
    config_.Agents.push_back(a);
    config_.Server.CSConfig.IP = "127.0.0.1";
    config_.Server.VoiceConfig.IP = "127.0.0.1";
    session_ = std::make_unique<vek::VekSession>(0, &config_.Agents[0]);
    sessions_.push_back(session_.get());
    Drain();
    vek::IntakeOptions options;
    options.zeroPortPicksFree = true;
    intake_ = vek::StartCallIntake(config_.Server, sessions_, options);
  }
  ~ServiceSide() {
    intake_->Stop();
    if (voiceReader_.joinable()) voiceReader_.join();
    Drain();
  }

  Options CallsimOptions() const {
    Options o;
    o.csPort = intake_->CallSignalPort();
    o.voicePort = intake_->VoicePort();
    o.agents = {config_.Agents[0].Name};
    // No extra delay before the caller answers, which keeps the tests short.
    o.margin = 0ms;
    o.timeout = 30s;
    return o;
  }

  static void Drain() {
    vek::EventH e;
    while (e.GetEvent(0).first) {
    }
  }

  // Returns nullopt if nothing is posted within 10 seconds or if the event holds something other
  // than a call signal.
  std::optional<vek::CallSignal> NextSignal() {
    vek::EventH e;
    auto [ev, err] = e.WaitEvent(0, 10000ms);
    if (!ev) return std::nullopt;
    const auto* cs = std::any_cast<vek::CallSignal>(ev->Data.get());
    return cs ? std::optional(*cs) : std::nullopt;
  }

  // Reads the call's voice until the endpoint closes, counting the caller's loud packets and
  // keeping each caller packet's RMS.
  void StartReadingVoice() {
    auto neter = session_->GetVoiceNeter();
    voiceReader_ = std::thread([this, neter] {
      for (;;) {
        vek::ReadResult r = vek::ReadVoice(*neter, vek::VOICE_DATA_LEN);
        if (r.err != nullptr) return;
        vek::VoiceDataHDR hdr = vek::NewVoiceDataHDR(r.data);
        if (hdr.Type != vek::kVoiceTypeRx) continue;
        auto s = static_cast<int16_t>(hdr.Payload[2] | (hdr.Payload[3] << 8));
        if (s > 1000 || s < -1000) loudRx_.fetch_add(1);
        double sum = 0;
        for (std::size_t i = 0; i + 1 < hdr.Payload.size(); i += 2) {
          const double v = static_cast<int16_t>(hdr.Payload[i] | (hdr.Payload[i + 1] << 8));
          sum += v * v;
        }
        std::lock_guard lock(rxMu_);
        rxRms_.push_back(std::sqrt(sum / static_cast<double>(hdr.Payload.size() / 2)));
      }
    });
  }
  // The RMS of every caller packet read so far.
  std::vector<double> CallerRms() const {
    std::lock_guard lock(rxMu_);
    return rxRms_;
  }
  int LoudCallerPackets() const { return loudRx_.load(); }
  bool WaitForCallerSpeech(int packets) {
    for (int i = 0; i < 1000 && loudRx_.load() < packets; ++i) std::this_thread::sleep_for(10ms);
    return loudRx_.load() >= packets;
  }

  // One command to the gateway the way the service sends it: record, audio, link left open.
  void Send(uint16_t port, uint32_t command, std::size_t audioBytes,
            const std::string& agent = "agent1") {
    SendCut(port, command, audioBytes, audioBytes, agent);
  }
  // A command whose record announces `announced` bytes of audio of which only `sent` follow;
  // when they fall short the link is closed, as by a service that gave up halfway.
  void SendCut(uint16_t port, uint32_t command, std::size_t announced, std::size_t sent,
               const std::string& agent = "agent1") {
    vek::VekNetAddr addr = vek::NewNetAddrWithIPPort("127.0.0.1", port);
    auto record = vek::NewResponse(agent, "0107654321", command, vek::RC_SUCCESS,
                                   static_cast<int64_t>(announced))
                      .GetData();
    vek::SendResult r = vek::SendCallSignal2(&addr, nullptr, record, 10000ms);
    ASSERT_EQ(r.err, nullptr);
    std::vector<uint8_t> audio(sent, 0x10);
    ASSERT_EQ(r.link->Write(audio).err, nullptr);
    if (sent == announced) links_.push_back(std::move(r.link));
  }

 private:
  vek::VekConfig config_;
  std::unique_ptr<vek::VekSession> session_;
  std::vector<vek::VekSession*> sessions_;
  std::unique_ptr<vek::CallIntake> intake_;
  std::thread voiceReader_;
  std::atomic<int> loudRx_{0};
  mutable std::mutex rxMu_;
  std::vector<double> rxRms_;
  std::vector<std::unique_ptr<vek::VekTCPNet>> links_;
};

// A run of the simulator on a task of its own, as main runs it: prepared, then run to its
// summary while the test plays the service.
class SimRun {
 public:
  explicit SimRun(Options o) : sim_(std::move(o), printed_) {}
  ~SimRun() { Join(); }
  SimRun(const SimRun&) = delete;
  SimRun& operator=(const SimRun&) = delete;

  // False (and a test failure) when the run cannot start.
  bool Start() {
    std::string error;
    if (!sim_.Prepare(&error)) {
      ADD_FAILURE() << error;
      return false;
    }
    run_ = std::thread([this] { summary_ = sim_.Run(); });
    return true;
  }
  // Waits for the end of the run: its summary.
  const Summary& Join() {
    if (run_.joinable()) run_.join();
    return summary_;
  }
  uint16_t CommandPort() const { return sim_.CommandPort(); }
  // What the run printed so far.
  std::string Printed() const { return printed_.str(); }

 private:
  std::ostringstream printed_;
  Simulator sim_;
  Summary summary_;
  std::thread run_;
};

TEST(CallsimSimulator, PlaysTheCallersSideOfAWholeDialogue) {
  ServiceSide service("agent1");
  vektest::TempDir out;
  Options o = service.CallsimOptions();
  o.fast = true;
  o.dtmf = "12#";
  o.caller = "0101112222";
  o.outDir = out.str();
  SimRun run(o);
  ASSERT_TRUE(run.Start());

  auto start = service.NextSignal();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->EventType, "S");
  EXPECT_EQ(std::string(vek::CutAtZero(start->CustID)), "0101112222");
  EXPECT_EQ(std::string(vek::CutAtZero(start->Station)), "1001");
  service.StartReadingVoice();

  service.Send(run.CommandPort(), vek::TTS_COMMAND, 1600);  // greeting: 100 ms
  EXPECT_TRUE(service.WaitForCallerSpeech(40));             // the caller answers (a 1 s tone)

  service.Send(run.CommandPort(), vek::DTMF_COMMAND, 800);
  std::string digits;
  for (int i = 0; i < 3; ++i) {
    auto d = service.NextSignal();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->EventType, "D");
    digits += d->InOut == "10" ? "#" : d->InOut;
  }
  EXPECT_EQ(digits, "12#");

  service.Send(run.CommandPort(), vek::BYE_COMMAND, 0);
  auto end = service.NextSignal();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->EventType, "E");
  const Summary& summary = run.Join();

  EXPECT_EQ(summary.calls, 1);
  EXPECT_EQ(summary.ok, 1);
  EXPECT_EQ(summary.speechTurns, 1);
  EXPECT_EQ(summary.digitTurns, 1);
  EXPECT_EQ(summary.commands[vek::TTS_COMMAND], 1);
  EXPECT_EQ(summary.commands[vek::DTMF_COMMAND], 1);
  EXPECT_EQ(summary.commands[vek::BYE_COMMAND], 1);
  EXPECT_EQ(summary.latencyMs.size(), 2u);
  EXPECT_EQ(summary.Failures(), 0);

  std::string text = run.Printed();
  EXPECT_NE(text.find("<<< TTS(0) agent agent1, number 0107654321, audio 1600 bytes, 0.100 s"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(">>> caller speaks a tone, 1.000 s"), std::string::npos);
  EXPECT_NE(text.find(">>> DTMF 12#"), std::string::npos);
  EXPECT_NE(text.find("call end after end"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(out.path() / "call1-1-TTS.wav"));
  EXPECT_TRUE(std::filesystem::exists(out.path() / "call1-2-DTMF.wav"));
  EXPECT_NE(summary.Text().find("summary: calls 1, ok 1, failed 0"), std::string::npos);
}

TEST(CallsimSimulator, ACallMustReachItsExpectedEnd) {
  struct Case {
    uint32_t command;
    Expect expect;
    bool ok;
  };
  const Case cases[] = {
      {vek::REFER_COMMAND, Expect::Transfer, true},
      {vek::BYE_COMMAND, Expect::Transfer, false},
      {vek::REFER_COMMAND, Expect::End, false},
  };
  for (const Case& c : cases) {
    ServiceSide service("agent1");
    Options o = service.CallsimOptions();
    o.expect = c.expect;
    SimRun run(o);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(service.NextSignal());
    service.Send(run.CommandPort(), c.command, 160);
    auto end = service.NextSignal();
    const Summary& summary = run.Join();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->EventType, "E");
    EXPECT_EQ(summary.ok, c.ok ? 1 : 0) << run.Printed();
    EXPECT_EQ(summary.failed, c.ok ? 0 : 1);
  }
}

// A command for an agent no call uses, and one whose audio stops short, are counted and printed;
// neither ends the call, which still reaches its end.
TEST(CallsimSimulator, CommandsItCannotUseAreCountedAndTheCallGoesOn) {
  ServiceSide service("agent1");
  SimRun run(service.CallsimOptions());
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(service.NextSignal());
  service.StartReadingVoice();
  service.Send(run.CommandPort(), vek::TTS_COMMAND, 160, "nobody");
  service.SendCut(run.CommandPort(), vek::TTS_COMMAND, 1000, 10);
  // The cut link closed before this one opened: once the caller answers this greeting, both
  // commands before it have been taken.
  service.Send(run.CommandPort(), vek::TTS_COMMAND, 160);
  ASSERT_TRUE(service.WaitForCallerSpeech(5));
  service.Send(run.CommandPort(), vek::BYE_COMMAND, 0);
  auto end = service.NextSignal();
  const Summary& summary = run.Join();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->EventType, "E");
  EXPECT_EQ(summary.ok, 1) << run.Printed();
  EXPECT_EQ(summary.otherCommands, 1);
  EXPECT_EQ(summary.brokenCommands, 1);
  EXPECT_EQ(summary.Failures(), 2);
  const std::string text = run.Printed();
  EXPECT_NE(text.find("for agent [nobody], which no call of this run uses: ignored"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("INCOMPLETE (record 86 of 86 bytes, audio 10 of 1000)"), std::string::npos);
}

// The caller's side takes one step at a time: a bye that comes while the caller speaks is taken
// once the caller is done, and it is no answer to that speech (it came before its end).
TEST(CallsimSimulator, ACommandDuringTheCallersSpeechIsTakenWhenTheCallerIsDone) {
  ServiceSide service("agent1");
  SimRun run(service.CallsimOptions());
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(service.NextSignal());
  service.StartReadingVoice();
  service.Send(run.CommandPort(), vek::TTS_COMMAND, 160);
  ASSERT_TRUE(service.WaitForCallerSpeech(5));  // the 1 s tone has begun, in real time
  service.Send(run.CommandPort(), vek::BYE_COMMAND, 0);
  auto end = service.NextSignal();
  const Summary& summary = run.Join();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->EventType, "E");
  EXPECT_EQ(summary.ok, 1) << run.Printed();
  EXPECT_EQ(summary.speechTurns, 1);
  EXPECT_TRUE(summary.latencyMs.empty());
  const std::string text = run.Printed();
  EXPECT_LT(text.find(">>> caller speaks a tone"), text.find("<<< BYE(2)")) << text;
}

// The line's noise runs from the start of the call, before the caller says anything, at the
// speech level less the SNR.
TEST(CallsimLine, NoiseRunsBeforeTheCallerSpeaksAtTheSnrBelowTheSpeech) {
  // A file of noise is looped at the level asked for, whatever its own.
  vektest::TempDir dir;
  const std::string file = (dir.path() / "fan.pcm").string();
  {
    std::vector<uint8_t> fan = ScaleToLevel(Tone(700ms, 120, 1000), -50);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(fan.data()), static_cast<std::streamsize>(fan.size()));
  }
  for (const std::string& noise : {std::string("white"), file}) {
    SCOPED_TRACE(noise);
    ServiceSide service("agent1");
    Options o = service.CallsimOptions();
    o.noise = noise;
    o.snrDb = 10;
    o.levelDbfs = -20;
    SimRun run(o);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(service.NextSignal());
    service.StartReadingVoice();
    ASSERT_TRUE(vektest::Eventually([&] { return service.CallerRms().size() >= 100; }));
    std::vector<double> rms = service.CallerRms();
    double sum = 0;
    for (std::size_t i = 0; i < 100; ++i) sum += rms[i] * rms[i];
    EXPECT_NEAR(RmsToDbfs(std::sqrt(sum / 100)), -30, 1.0);
    service.Send(run.CommandPort(), vek::BYE_COMMAND, 0);
    ASSERT_TRUE(service.NextSignal());
    EXPECT_EQ(run.Join().ok, 1) << run.Printed();
  }
}

// The announcement comes back on the caller's side, 20 dB down: a constant played sample of 4112
// is heard as 411.
TEST(CallsimLine, TheAnnouncementsEchoComesBackOnTheCallersSide) {
  ServiceSide service("agent1");
  Options o = service.CallsimOptions();
  o.echoDb = 20;
  o.echoDelay = 100ms;
  SimRun run(o);
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(service.NextSignal());
  service.StartReadingVoice();
  service.Send(run.CommandPort(), vek::BYE_COMMAND, 32000);  // 2 s of 0x1010 samples, then bye
  auto echoed = [&] {
    int n = 0;
    for (double r : service.CallerRms()) n += std::abs(r - 411.2) < 1.5 ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(vektest::Eventually([&] { return echoed() >= 40; })) << echoed();
  ASSERT_TRUE(service.NextSignal());
  EXPECT_EQ(run.Join().ok, 1) << run.Printed();
}

// --bargein-after: the caller speaks over a long announcement that long after it came, without
// waiting for the listen delay. BARGEIN commands are counted, timed from the caller's onset, and
// one that comes before any speech is counted as such.
TEST(CallsimLine, ABargingCallerSpeaksOverTheAnnouncementAndBargeInsAreCounted) {
  ServiceSide service("agent1");
  Options o = service.CallsimOptions();
  o.bargeInAfter = 300ms;
  SimRun run(o);
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(service.NextSignal());
  service.StartReadingVoice();
  service.Send(run.CommandPort(), vek::BARGEIN_COMMAND, 0);  // before anybody spoke
  const auto sent = std::chrono::steady_clock::now();
  service.Send(run.CommandPort(), vek::TTS_COMMAND, 160000);  // 10 s; the listen delay is 6 s
  ASSERT_TRUE(service.WaitForCallerSpeech(5));
  const auto spoke = std::chrono::steady_clock::now() - sent;
  EXPECT_GE(spoke, 300ms);
  EXPECT_LT(spoke, 6000ms);
  service.Send(run.CommandPort(), vek::BARGEIN_COMMAND, 0);
  service.Send(run.CommandPort(), vek::BYE_COMMAND, 0);
  ASSERT_TRUE(service.NextSignal());
  const Summary& summary = run.Join();
  EXPECT_EQ(summary.ok, 1) << run.Printed();
  EXPECT_EQ(summary.commands[vek::BARGEIN_COMMAND], 2);
  EXPECT_EQ(summary.bargeInEarly, 1);
  ASSERT_EQ(summary.bargeInMs.size(), 1u);
  EXPECT_GE(summary.bargeInMs[0], 0);
  EXPECT_NE(run.Printed().find("ms after the caller's onset"), std::string::npos) << run.Printed();
  EXPECT_NE(summary.Text().find("barge-in: 2 commands, 1 before the caller spoke"),
            std::string::npos)
      << summary.Text();
}

// The caller's wait runs from the end of the voice in its audio, not from the end of the file: a
// file with 1.5 s of silence after 0.5 s of speech, answered 0.5 s after the voice ended (before
// the file did), waited about 0.5 s.
TEST(CallsimLine, TheWaitRunsFromTheTrueEndOfSpeech) {
  ServiceSide service("agent1");
  vektest::TempDir dir;
  std::vector<uint8_t> said = Tone(500ms);
  said.resize(said.size() + 1500 * kBytesPerMs);
  const std::string file = (dir.path() / "said.pcm").string();
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(said.data()),
              static_cast<std::streamsize>(said.size()));
  }
  Options o = service.CallsimOptions();
  o.say = {file};
  SimRun run(o);
  ASSERT_TRUE(run.Start());
  ASSERT_TRUE(service.NextSignal());
  service.StartReadingVoice();
  service.Send(run.CommandPort(), vek::TTS_COMMAND, 160);
  ASSERT_TRUE(service.WaitForCallerSpeech(25));
  // 25 quiet packets after the last loud one: half a second after the end of the voice.
  ASSERT_TRUE(vektest::Eventually([&] {
    std::vector<double> rms = service.CallerRms();
    std::size_t quiet = 0;
    for (auto it = rms.rbegin(); it != rms.rend() && *it < 100; ++it) ++quiet;
    return quiet >= 25 && service.LoudCallerPackets() >= 25;
  }));
  service.Send(run.CommandPort(), vek::BYE_COMMAND, 0);
  ASSERT_TRUE(service.NextSignal());
  const Summary& summary = run.Join();
  EXPECT_EQ(summary.ok, 1) << run.Printed();
  ASSERT_EQ(summary.latencyMs.size(), 1u) << run.Printed();
  EXPECT_GE(summary.latencyMs[0], 450);
}

// Covers the three statuses: help gives 0, a timed-out call 1, and a bad argument or an audio file
// that cannot be read 2, the last two before any call is placed.
TEST(CallsimCommandLine, ExitStatusTellsHowTheRunWent) {
  ServiceSide service("agent1");
  Options o = service.CallsimOptions();
  const std::string cs = std::to_string(o.csPort);
  const std::string voice = std::to_string(o.voicePort);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--calls", "many"}, 2},
      // Nobody answers the call: the time-out ends it as a failure.
      {{"--cs-port", cs, "--voice-port", voice, "--agents", "agent1", "--timeout", "0.3"}, 1},
      {{"--cs-port", cs, "--voice-port", voice, "--agents", "agent1", "--say", "/no/such.wav"}, 2},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCommandLine(c.args, out, err), c.status) << out.str() << err.str();
  }
  // The timed-out call posted signals that nobody here has read; they must not reach the next
  // test.
  ServiceSide::Drain();
}

}  // namespace
}  // namespace callsim
