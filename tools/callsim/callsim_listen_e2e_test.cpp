// Listening end to end, with the configuration's LISTEN element (vad, 400 ms of silence, barge-in
// "stop"): the gateway simulator speaks like a real line (noise, echo, a caller who barges in)
// through the call intake and the session pool, the TEST recogniser and the ESPEAK synthesizer, to
// a botsim per agent. Speech is espeak-ng's: a real voice, with its pauses and harmonics.
//
// Each case is one call on an agent of its own (its own bot script). Timings are checked only
// where listening promises them, and as generous bounds: the answer within 800 ms of the true
// end of speech on a noisy line, the BARGEIN within 400 ms of the caller's onset.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "audio_file.h"
#include "botsim.h"
#include "eventually.h"
#include "refusing_port.h"
#include "script.h"
#include "simulator.h"
#include "tempdir.h"
#include "tts/tts.h"
#include "vekconf/vekconf.h"
#include "vekintake/vekintake.h"
#include "vekmetrics/vekmetrics.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLongPrompt =
    "Welcome to the listening test line. This announcement goes on for a while, so that a caller "
    "has time to speak over it before it ends.";

struct Agent {
  std::string name;
  std::string script;
};

const Agent kAgents[] = {
    {"noisy", "INIT STT bargeIn=N | Hello, how can I help?\nSTT END | Goodbye.\n"},
    {"barger", std::string("INIT STT bargeIn=Y | ") + kLongPrompt + "\nSTT END | Goodbye.\n"},
    {"echoed", std::string("INIT STT bargeIn=Y | ") + kLongPrompt + "\nSTT END | Goodbye.\n"},
    {"hissing", std::string("INIT STT bargeIn=Y | ") + kLongPrompt + "\nSTT END | Goodbye.\n"},
    {"silent", "INIT STT bargeIn=N maxNoInputTime=1 | Hello.\nSTT END | Goodbye.\n"},
    {"talker", "INIT STT bargeIn=N sttMaxTime=1 | Hello.\nSTT END | Goodbye.\n"},
};

uint64_t Ended(const char* cause) {
  const char* causes[] = {"silence", "max_speech", "no_input", "full_buffer"};
  for (size_t i = 0; i < 4; ++i) {
    if (std::string(causes[i]) == cause)
      return vek::metrics::Metrics().utterancesEnded.At(i).Value();
  }
  return 0;
}

// The time stamp (seconds into the run) of the first printed line that holds `what`; -1 if none.
double At(const std::string& printed, const std::string& what) {
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) {
    if (line.find(what) != std::string::npos && line.size() > 12 && line[0] == '[') {
      return std::stod(line.substr(1, 10));
    }
  }
  return -1;
}

// When the command of the first line that holds `what` came: its "came at" time when it waited
// while the caller spoke, else the line's own.
double CameAt(const std::string& printed, const std::string& what) {
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) {
    if (line.find(what) == std::string::npos) continue;
    const auto came = line.find(", came at ");
    return came == std::string::npos ? At(line, what) : std::stod(line.substr(came + 10));
  }
  return -1;
}

class ListenEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new World(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  struct World {
    World() {
      std::string agents;
      for (const Agent& a : kAgents) {
        std::string why;
        auto script = botsim::ParseScript(a.script, why);
        EXPECT_TRUE(script) << why;
        botsim::Options o;
        o.console = false;
        o.logFile = (dir.path() / (a.name + ".log")).string();
        auto bot = std::make_unique<botsim::BotSim>(*script, o);
        EXPECT_EQ(bot->Start(), "");
        agents += "<AGENT name=\"" + a.name +
                  "\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"" +
                  std::to_string(bot->Port()) + "\" url1=\"/info\" url2=\"" + botsim::kDefaultPath +
                  "\"/></AGENT>";
        bots[a.name] = std::move(bot);
      }
      std::string text = "<ZIVAZ><SERVER channels=\"" + std::to_string(std::size(kAgents)) +
                         "\"/><VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
                         "<STT name=\"TEST\"/><TTS name=\"ESPEAK\" voice=\"en\"/>"
                         "<LISTEN endpoint=\"vad\" silence=\"400\" bargein=\"stop\"/>"
                         "<VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
                         std::to_string(commandPort.port) + "\"/>" + agents + "</ZIVAZ>";
      auto [config, err] = vek::ParseConfig(text, dir.str());
      EXPECT_EQ(err, nullptr);
      config->Server.CSConfig.IP = "127.0.0.1";
      config->Server.VoiceConfig.IP = "127.0.0.1";
      vek::gVekConfig = config.release();
      vek::GetServiceStatus()->SetVekConfig(vek::gVekConfig);
      manager = vek::NewSessionManager(*vek::gVekConfig);
      manager->Load();
      vek::IntakeOptions intakeOptions;
      intakeOptions.zeroPortPicksFree = true;
      intake = vek::StartCallIntake(vek::gVekConfig->Server, manager->Sessions(), intakeOptions);
      EXPECT_EQ(intake->Error(), nullptr);

      // The caller's words: espeak-ng's voice, as a raw 8 kHz file.
      vek::TTSConfig voice;
      voice.Name = "ESPEAK";
      voice.Voice = "en";
      speech = Synthesize(voice, "I would like to check the balance of my account, please.");
      speechFile = Write("speech.pcm", speech);
      std::vector<uint8_t> longer;
      for (int i = 0; i < 3; ++i) longer.insert(longer.end(), speech.begin(), speech.end());
      longSpeechFile = Write("long.pcm", longer);
      promptMs = static_cast<int>(PlayingTime(Synthesize(voice, kLongPrompt).size()).count());
      greetingMs = static_cast<int>(PlayingTime(Synthesize(voice, "Hello.").size()).count());
    }
    ~World() {
      intake->Stop();
      manager->Stop();
      vektest::Eventually([&] { return manager->RunningVoiceTasks() == 0; }, 10s);
      for (auto& [name, bot] : bots) bot->Stop();
    }
    static std::vector<uint8_t> Synthesize(const vek::TTSConfig& voice, const std::string& text) {
      vek::TTSResult r = vek::TTS(voice, text, 8000);
      EXPECT_EQ(r.err, nullptr);
      return r.audio;
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& pcm) {
      std::string path = (dir.path() / name).string();
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(pcm.data()),
                static_cast<std::streamsize>(pcm.size()));
      return path;
    }

    vektest::TempDir dir;
    vektest::ReservedPort commandPort;
    std::map<std::string, std::unique_ptr<botsim::BotSim>> bots;
    std::unique_ptr<vek::SessionManager> manager;
    std::unique_ptr<vek::CallIntake> intake;
    std::vector<uint8_t> speech;
    std::string speechFile;
    std::string longSpeechFile;
    int promptMs = 0;
    int greetingMs = 0;  // "Hello.", the greeting of the no-input and max-speech agents
  };

  // One call on `agent` with callsim's `extra` options; its summary (the dialogue in `printed`).
  Summary Call(const std::string& agent, std::vector<std::string> extra, std::string* printed) {
    std::vector<std::string> args = {
        "--cs-port",    std::to_string(world_->intake->CallSignalPort()),
        "--voice-port", std::to_string(world_->intake->VoicePort()),
        "--cmd-port",   std::to_string(world_->commandPort.port),
        "--agents",     agent,
        "--timeout",    "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    ParseResult parsed = ParseArgs(args);
    EXPECT_EQ(parsed.error, "");
    std::ostringstream out;
    Simulator sim(parsed.options, out);
    std::string why;
    EXPECT_TRUE(sim.Prepare(&why)) << why;
    Summary s = sim.Run();
    *printed = out.str();
    return s;
  }
  // What the agent's bot was asked (its log).
  std::string BotLog(const std::string& agent) const {
    std::ifstream in(world_->dir.path() / (agent + ".log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The caller speaks after the whole prompt has played (the listen delay is 60% of it).
  std::string AfterThePrompt() const { return std::to_string(world_->promptMs * 0.4 / 1000 + 0.8); }

  static World* world_;
};

ListenEndToEnd::World* ListenEndToEnd::world_ = nullptr;

TEST_F(ListenEndToEnd, ANoisyLineIsAnsweredSoonAfterTheEndOfSpeech) {
  std::string printed;
  const uint64_t bySilence = Ended("silence");
  Summary s =
      Call("noisy", {"--say", world_->speechFile, "--noise", "pink", "--snr", "10"}, &printed);
  EXPECT_EQ(s.ok, 1) << printed;
  ASSERT_EQ(s.latencyMs.size(), 1u) << printed;
  EXPECT_LE(s.latencyMs[0], 800) << printed;
  std::printf("measured: answer %.0f ms after the true end of speech\n", s.latencyMs[0]);
  EXPECT_EQ(Ended("silence"), bySilence + 1);
  EXPECT_NE(BotLog("noisy").find("method=\"STT\""), std::string::npos);
}

TEST_F(ListenEndToEnd, SpeakingOverTheAnnouncementStopsItOnce) {
  std::string printed;
  const uint64_t sent = vek::metrics::Metrics().bargeIns.Value();
  Summary s =
      Call("barger", {"--say", world_->speechFile, "--bargein-after", "1200", "--echo", "25:120"},
           &printed);
  EXPECT_EQ(s.ok, 1) << printed;
  EXPECT_EQ(s.commands[3], 1) << printed;
  EXPECT_EQ(s.bargeInEarly, 0) << printed;
  ASSERT_EQ(s.bargeInMs.size(), 1u) << printed;
  EXPECT_LE(s.bargeInMs[0], 400) << printed;
  std::printf("measured: BARGEIN %.0f ms after the caller's onset\n", s.bargeInMs[0]);
  EXPECT_EQ(vek::metrics::Metrics().bargeIns.Value(), sent + 1);
  // The utterance went on to be recognised and sent.
  EXPECT_NE(BotLog("barger").find("method=\"STT\""), std::string::npos);
}

TEST_F(ListenEndToEnd, TheAnnouncementsEchoAloneIsNoBargeIn) {
  std::string printed;
  Summary s = Call("echoed",
                   {"--say", world_->speechFile, "--echo", "25:120", "--margin", AfterThePrompt()},
                   &printed);
  EXPECT_EQ(s.ok, 1) << printed;
  EXPECT_EQ(s.commands[3], 0) << printed;
}

TEST_F(ListenEndToEnd, NoiseDuringTheAnnouncementIsNoBargeIn) {
  std::string printed;
  Summary s = Call("hissing",
                   {"--say", world_->speechFile, "--noise", "white", "--snr", "10", "--margin",
                    AfterThePrompt()},
                   &printed);
  EXPECT_EQ(s.ok, 1) << printed;
  EXPECT_EQ(s.commands[3], 0) << printed;
}

// maxNoInputTime 1: a caller who says nothing is sent to the bot with an empty text.
TEST_F(ListenEndToEnd, ACallerWhoSaysNothingIsSentOnWithAnEmptyTurn) {
  std::string printed;
  const uint64_t noInput = Ended("no_input");
  Summary s = Call("silent", {"--margin", "30"}, &printed);
  EXPECT_EQ(s.ok, 1) << printed;
  EXPECT_EQ(s.speechTurns, 0) << printed;
  EXPECT_EQ(Ended("no_input"), noInput + 1);
  EXPECT_NE(BotLog("silent").find("method=\"STT\" talkText=\"\""), std::string::npos)
      << BotLog("silent");
  // On time: listening began after 60% of the greeting, and the turn went a second later (the
  // bot's goodbye follows at once). Not before; the upper bound is generous.
  const double greeting = At(printed, "<<< TTS(0)");
  const double goodbye = At(printed, "<<< BYE(2)");
  ASSERT_GE(greeting, 0) << printed;
  ASSERT_GE(goodbye, 0) << printed;
  const double due = 0.6 * world_->greetingMs / 1000 + 1.0;
  EXPECT_GE(goodbye - greeting, due - 0.1) << printed;  // a packet and the timer's grain
  EXPECT_LE(goodbye - greeting, due + 2.0) << printed;
  std::printf("measured: the empty turn answered %.3f s after the greeting (due %.3f s)\n",
              goodbye - greeting, due);
}

// sttMaxTime 1: a caller who goes on is cut after a second of speech, and that is recognised and
// answered while the caller still speaks.
TEST_F(ListenEndToEnd, ALongUtteranceIsCutAtTheMaxSpeechTime) {
  std::string printed;
  const uint64_t maxSpeech = Ended("max_speech");
  Summary s = Call("talker", {"--say", world_->longSpeechFile}, &printed);
  EXPECT_EQ(s.ok, 1) << printed;
  EXPECT_EQ(Ended("max_speech"), maxSpeech + 1);
  EXPECT_NE(BotLog("talker").find("method=\"STT\""), std::string::npos);
  // The answer came before the caller had finished, a second after the caller began (the
  // upper bound is generous).
  EXPECT_TRUE(s.latencyMs.empty()) << printed;
  const double spoke = At(printed, ">>> caller speaks");
  const double goodbye = CameAt(printed, "<<< BYE(2)");
  ASSERT_GE(spoke, 0) << printed;
  ASSERT_GE(goodbye, 0) << printed;
  EXPECT_GE(goodbye - spoke, 1.0 - 0.1) << printed;
  EXPECT_LE(goodbye - spoke, 1.0 + 2.0) << printed;
  std::printf("measured: the cut utterance answered %.3f s after the caller began\n",
              goodbye - spoke);
}

}  // namespace
}  // namespace callsim
