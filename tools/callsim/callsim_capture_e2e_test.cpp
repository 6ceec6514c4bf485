// Transcription calls ("voicecapture" agents) from the simulator through the real call intake,
// sessions and capture to the test agent-assist server (node-sockjs with a strict STOMP decoder),
// wired as the daemon wires them. A recogniser registered here answers by the loudness of the
// utterance, so the caller's (RX) and the other side's (TX) words come back as different texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "audio_file.h"
#include "kab_peer.h"
#include "log_capture.h"
#include "refusing_port.h"
#include "simulator.h"
#include "stt/stt_engine.h"
#include "tempdir.h"
#include "vekapp/agent_assist_seam.h"
#include "vekconf/vekconf.h"
#include "vekintake/vekintake.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;
using Records = std::vector<nlohmann::json>;

// Texts a server can only decode right when the client escapes them.
const std::string kCallerText = "caller: \"a quote\", a back\\slash and 통화내용";
// The tab also serves the server-down test, which expects the log to show it as \x09.
const std::string kOtherText = "agent:\tanswer";

// Largest absolute sample of little-endian 16-bit PCM; an odd last byte is ignored. The work is
// done in int because the absolute value of -32768 does not fit int16_t, hence the cap at 32767 on
// return.
int16_t Peak(std::span<const uint8_t> pcm) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    int v = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
    peak = std::max(peak, std::abs(v));
  }
  return static_cast<int16_t>(std::min(peak, 32767));
}

// The frames of the connections of session `session` (their URL's server id), in arrival order.
Records SessionFrames(const Records& all, int session) {
  char part[16];
  // The number is padded to three digits, so session 4 is looked up as "/kab/004/".
  std::snprintf(part, sizeof part, "/kab/%03d/", session);
  return vektest::FramesOf(all, part);
}

// True only while the newest frame is DISCONNECT. Tests wait for this before checking frames,
// because the simulator may finish its side of the call before the server has recorded the last of
// them.
bool Ended(const Records& all, int session) {
  Records f = SessionFrames(all, session);
  return !f.empty() && f.back()["command"] == "DISCONNECT";
}

// One transcribed utterance as the server received it. The defaulted equality lets whole lists be
// compared, so a lost, repeated or misplaced utterance fails the test.
struct Utterance {
  std::string txrx;
  int64_t seq;
  std::string text;
  bool operator==(const Utterance&) const = default;
};

// Picks the utterances of one direction and keeps their arrival order. Frames without a
// destination, or with another one, are passed over, so greetings and status messages do not
// count.
std::vector<Utterance> Utterances(const Records& frames, const std::string& txrx) {
  std::vector<Utterance> out;
  for (const auto& f : frames) {
    if (f["headers"].value("destination", "") != "/set/counseling/message") continue;
    const auto& j = f["json"];
    if (j["txrx"] != txrx) continue;
    out.push_back({txrx, j["seq"].get<int64_t>(), j.value("message", "")});
  }
  return out;
}

// "CONNECT", "SUBSCRIBE", "SEND room IN", "SEND call START", "SEND RX 1"...
std::vector<std::string> Shape(const Records& frames) {
  // Reduces each frame to a short label, so a whole call can be compared as a list. The kind of a
  // JSON body is told by its keys, tried in order: "seq" marks an utterance, "room_status" a room
  // message, and whatever is left must carry "call_status".
  std::vector<std::string> out;
  for (const auto& f : frames) {
    std::string what = f["command"];
    if (f.contains("json")) {
      const auto& j = f["json"];
      if (j.contains("seq")) {
        what += " " + j["txrx"].get<std::string>() + " " + std::to_string(j["seq"].get<int>());
      } else if (j.contains("room_status")) {
        what += " room " + j["room_status"].get<std::string>();
      } else {
        what += " call " + j["call_status"].get<std::string>();
      }
    }
    out.push_back(what);
  }
  return out;
}

// Counts the records in which the server noted an error; tests expect none, whatever the frames
// look like.
std::size_t Errors(const Records& all) {
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const auto& r) { return r.contains("error"); }));
}

class CaptureEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One log for the whole suite, made before the intake and let go only after its tasks have
    // been joined: a call-signal link's task may still be writing its last line when a call's
    // run has returned.
    log = new vektest::LogCapture();
    vek::RegisterSTTEngine("ZEP", [](std::span<const uint8_t> pcm, const vek::STTConfig&) {
      return vek::STTEngineResult{Peak(pcm) > 6000 ? kCallerText : kOtherText, vek::VEKERRSTTOK};
    });
    peer = new vektest::KabPeer();
    refusing = new vektest::RefusingPort();
    commandPort = new vektest::ReservedPort();
    files = new vektest::TempDir();
    std::string agents;
    for (int i = 0; i < kAgents; ++i) {
      const int port = i == kDownAgent ? refusing->port : peer->port();
      agents += "<AGENT name=\"cap" + std::to_string(i) +
                "\" action=\"voicecapture\"><WEBSOCKET ip=\"127.0.0.1\" port=\"" +
                std::to_string(port) + "\" path=\"/kab\"/></AGENT>";
    }
    std::string text = "<ZIVAZ><SERVER channels=\"" + std::to_string(kAgents) +
                       "\"/><VOICESAVE><SAVEYN>Y</SAVEYN><PATH>" + files->File("voice") +
                       "</PATH></VOICESAVE><STT name=\"ZEP\"/>"
                       "<VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
                       std::to_string(commandPort->port) + "\"/>" + agents + "</ZIVAZ>";
    auto [config, err] = vek::ParseConfig(text, files->str());
    ASSERT_EQ(err, nullptr);
    config->Server.CSConfig.IP = "127.0.0.1";
    config->Server.VoiceConfig.IP = "127.0.0.1";
    vek::gVekConfig = config.release();
    vek::GetServiceStatus()->SetVekConfig(vek::gVekConfig);
    manager = vek::NewSessionManager(*vek::gVekConfig).release();
    manager->Load();
    vek::IntakeOptions options;
    options.zeroPortPicksFree = true;
    options.agentAssist = vek::NewAgentAssistSeam();
    intake = vek::StartCallIntake(vek::gVekConfig->Server, manager->Sessions(), options).release();
    ASSERT_EQ(intake->Error(), nullptr);

    // The caller speaks loud, the other side softer; silence for a quiet call.
    WriteAudio("rx.pcm", Tone(700ms, 440, 9000));
    WriteAudio("tx.pcm", Tone(700ms, 300, 3000));
    WriteAudio("quiet.pcm", std::vector<uint8_t>(static_cast<std::size_t>(kBytesPerMs) * 2500));
    WriteAudio("short-quiet.pcm",
               std::vector<uint8_t>(static_cast<std::size_t>(kBytesPerMs) * 100));
  }
  static void TearDownTestSuite() {
    intake->Stop();
    // The session loops end here, before the process's exit takes the call event loop down under
    // them; the pool itself stays, as voice tasks of the last calls may still be finishing.
    manager->Stop();
    for (auto until = std::chrono::steady_clock::now() + 10s;
         manager->RunningVoiceTasks() > 0 && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    delete log;
    delete peer;
    delete refusing;
    delete commandPort;
    delete files;
  }

  static void WriteAudio(const std::string& name, const std::vector<uint8_t>& pcm) {
    vektest::WriteWholeFile(files->File(name), std::string(pcm.begin(), pcm.end()));
  }

  // Runs callsim in --capture mode on `agents` with `turns` turns of the RX/TX audio files.
  int Run(const std::string& agents, int calls, int turns, std::vector<std::string> extra,
          std::string* printed, const std::string& rx = "rx.pcm",
          const std::string& tx = "tx.pcm") {
    std::vector<std::string> args = {"--capture",
                                     "--cs-port",
                                     std::to_string(intake->CallSignalPort()),
                                     "--voice-port",
                                     std::to_string(intake->VoicePort()),
                                     "--cmd-port",
                                     std::to_string(commandPort->port),
                                     "--agents",
                                     agents,
                                     "--calls",
                                     std::to_string(calls),
                                     "--timeout",
                                     "60"};
    // Each turn adds one caller file and one file for the other side, so the number of turns is
    // also the number of utterances expected in each direction.
    for (int i = 0; i < turns; ++i) {
      args.insert(args.end(), {"--say", files->File(rx), "--tx", files->File(tx)});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream out;
    std::ostringstream errors;
    int status = RunCommandLine(args, out, errors);
    *printed = out.str() + errors.str();
    return status;
  }

  static constexpr int kAgents = 7;
  static constexpr int kDownAgent = 6;
  static inline vektest::LogCapture* log = nullptr;
  static inline vektest::KabPeer* peer = nullptr;
  static inline vektest::RefusingPort* refusing = nullptr;
  static inline vektest::ReservedPort* commandPort = nullptr;
  static inline vektest::TempDir* files = nullptr;
  static inline vek::SessionManager* manager = nullptr;
  static inline vek::CallIntake* intake = nullptr;
};

// The expected shape shows two rules: each direction counts its utterances from 1 on its own, and
// all of them fall between the start and the end of the call.
TEST_F(CaptureEndToEnd, BothDirectionsArriveWithTheirSequenceNumbersBetweenStartAndEnd) {
  std::string printed;
  ASSERT_EQ(Run("cap0", 1, 2, {"--station", "3000"}, &printed), 0) << printed;
  ASSERT_TRUE(peer->WaitUntil([](const Records& r) { return Ended(r, 0); })) << printed;
  Records all = peer->Records();
  EXPECT_EQ(Errors(all), 0u);
  Records frames = SessionFrames(all, 0);
  EXPECT_EQ(Shape(frames),
            (std::vector<std::string>{"CONNECT", "SUBSCRIBE", "SEND room IN", "SEND call START",
                                      "SEND RX 1", "SEND TX 1", "SEND RX 2", "SEND TX 2",
                                      "SEND call END", "SEND room OUT", "DISCONNECT"}));
  EXPECT_EQ(Utterances(frames, "RX"),
            (std::vector<Utterance>{{"RX", 1, kCallerText}, {"RX", 2, kCallerText}}));
  EXPECT_EQ(Utterances(frames, "TX"),
            (std::vector<Utterance>{{"TX", 1, kOtherText}, {"TX", 2, kOtherText}}));
  // The shape check above only records a failure and goes on, so the length is checked again
  // before frames are read by index.
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[1]["headers"]["destination"], "/call-botd/command/cap0");
  EXPECT_EQ(frames[2]["json"]["room_id"], "cap0");
  EXPECT_EQ(frames[2]["json"]["counsellor"], "cap0");  // the call's AgentID
}

TEST_F(CaptureEndToEnd, HeartBeatsKeepAQuietCallAlive) {
  ASSERT_TRUE(peer->Command("heartbeat 250"));
  std::string printed;
  const int status =
      Run("cap1", 1, 1, {"--station", "3001"}, &printed, "quiet.pcm", "short-quiet.pcm");
  ASSERT_TRUE(peer->Command("heartbeat 0"));
  ASSERT_EQ(status, 0) << printed;
  ASSERT_TRUE(peer->WaitUntil([](const Records& r) { return Ended(r, 1); }));
  std::vector<int64_t> at;
  for (const auto& r : peer->Records()) {
    if (r.value("kind", "") == "heartbeat" &&
        r["path"].get<std::string>().find("/kab/001/") != std::string::npos) {
      at.push_back(r["t"].get<int64_t>());
    }
  }
  ASSERT_GE(at.size(), 4u) << printed;
  // The client waits the interval after each heart-beat it wrote; the peer stamps each when it
  // reads it, so one read late on a loaded machine makes one gap long and the next short.
  EXPECT_GE(vektest::MedianGap(at), 230) << ::testing::PrintToString(at);
  EXPECT_TRUE(Utterances(SessionFrames(peer->Records(), 1), "RX").empty());
}

// The server is down when the call starts: the call is still transcribed and its utterances
// saved, and the service goes on serving the next call.
TEST_F(CaptureEndToEnd, ServerDownAtCallStartLeavesTranscriptionAndFiles) {
  const std::size_t before = log->Text().size();  // the lines of the earlier tests' calls
  std::string printed;
  ASSERT_EQ(Run("cap" + std::to_string(kDownAgent), 1, 1, {"--station", "3006"}, &printed), 0)
      << printed;
  const std::string text = log->Text().substr(before);
  EXPECT_NE(text.find("][006]> vekws: Failed to Connect to host - ws://127.0.0.1:" +
                      std::to_string(refusing->port) + "/kab/006/"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("RX Recog Result> " + kCallerText), std::string::npos);
  // The log writes the tab of the text escaped, as it does every control character from the wire.
  EXPECT_NE(text.find("TX Recog Result> agent:\\x09answer"), std::string::npos);
  int rxFiles = 0;
  int txFiles = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(files->File("voice"))) {
    const std::string name = e.path().filename().string();
    rxFiles += name.starts_with("3006-RX-") ? 1 : 0;
    txFiles += name.starts_with("3006-TX-") ? 1 : 0;
  }
  EXPECT_EQ(rxFiles, 1);
  EXPECT_EQ(txFiles, 1);

  ASSERT_EQ(Run("cap2", 1, 1, {"--station", "3002"}, &printed), 0) << printed;
  ASSERT_TRUE(peer->WaitUntil([](const Records& r) { return Ended(r, 2); }));
  EXPECT_EQ(Utterances(SessionFrames(peer->Records(), 2), "RX").size(), 1u);
}

// The server drops the connection after the first utterance and refuses connections for a
// while: the client connects again, greets again and replays what it held, so every utterance
// arrives once and in order.
TEST_F(CaptureEndToEnd, ServerDroppingMidCallLosesNothing) {
  // Must be sent before the call starts, as the drop is triggered by the call's first utterance.
  ASSERT_TRUE(peer->Command("drop-after 1 1500"));
  std::string printed;
  ASSERT_EQ(Run("cap3", 1, 3, {"--station", "3003"}, &printed), 0) << printed;
  // Waits up to 20 seconds, since the client has to connect again and replay before the call can
  // end.
  ASSERT_TRUE(peer->WaitUntil([](const Records& r) { return Ended(r, 3); }, 20s));
  Records all = peer->Records();
  EXPECT_EQ(Errors(all), 0u);
  Records frames = SessionFrames(all, 3);
  // The frames of all connections are taken together, so a replay that repeated an utterance the
  // server already had would show up here as a duplicate.
  EXPECT_EQ(Utterances(frames, "RX"),
            (std::vector<Utterance>{
                {"RX", 1, kCallerText}, {"RX", 2, kCallerText}, {"RX", 3, kCallerText}}));
  EXPECT_EQ(Utterances(frames, "TX"),
            (std::vector<Utterance>{
                {"TX", 1, kOtherText}, {"TX", 2, kOtherText}, {"TX", 3, kOtherText}}));
  // Every connection of the call starts with the greeting.
  std::map<int, Records> byConn;
  for (const auto& f : frames) byConn[f["conn"].get<int>()].push_back(f);
  // At least two connections prove that the drop really took place; without it the checks above
  // would pass on an undisturbed call.
  EXPECT_GE(byConn.size(), 2u);
  for (const auto& [conn, list] : byConn) {
    std::vector<std::string> shape = Shape(list);
    // Keeps the first four labels. The minimum stops resize from padding a shorter list with empty
    // labels, which would blur the failure message.
    shape.resize(std::min<std::size_t>(4, shape.size()));
    EXPECT_EQ(shape,
              (std::vector<std::string>{"CONNECT", "SUBSCRIBE", "SEND room IN", "SEND call START"}))
        << conn;
  }
}

TEST_F(CaptureEndToEnd, TwoCallsAtOnceNeverMixFrames) {
  std::string printed;
  ASSERT_EQ(Run("cap4,cap5", 2, 2, {"--station", "3004"}, &printed), 0) << printed;
  // Waits for both calls, as either may end first.
  ASSERT_TRUE(peer->WaitUntil([](const Records& r) { return Ended(r, 4) && Ended(r, 5); }));
  Records all = peer->Records();
  EXPECT_EQ(Errors(all), 0u);
  for (int session : {4, 5}) {
    const std::string agent = "cap" + std::to_string(session);
    Records frames = SessionFrames(all, session);
    // Frames are chosen by the session in the URL and then checked against the agent named inside
    // them, so a frame sent over the other call's connection is caught.
    for (const auto& f : frames) {
      if (f.contains("json")) {
        EXPECT_EQ(f["json"]["room_id"], agent) << f.dump();
      }
      if (f["command"] == "SUBSCRIBE") {
        EXPECT_EQ(f["headers"]["destination"], "/call-botd/command/" + agent);
      }
    }
    // Each call must show the complete sequence by itself, so a frame that went missing or strayed
    // to the other session fails as well.
    EXPECT_EQ(Shape(frames),
              (std::vector<std::string>{"CONNECT", "SUBSCRIBE", "SEND room IN", "SEND call START",
                                        "SEND RX 1", "SEND TX 1", "SEND RX 2", "SEND TX 2",
                                        "SEND call END", "SEND room OUT", "DISCONNECT"}))
        << agent;
  }
}

}  // namespace
}  // namespace callsim
