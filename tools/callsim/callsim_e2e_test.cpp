// The simulator against the real service parts, wired as the daemon wires them: the session pool
// with its loops, the call intake, the TEST recogniser, the ESPEAK synthesizer and a bot on a
// real HTTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "botsim.h"
#include "refusing_port.h"
#include "simulator.h"
#include "vekconf/vekconf.h"
#include "vekintake/vekintake.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;

// The bot: the greeting asks the caller to speak, the caller's words are answered with a request
// for digits, the digits with a goodbye.
botsim::BotSim* NewBot() {
  std::string why;
  auto script = botsim::ParseScript(
      "INIT STT bargeIn=N | Hello, how can I help?\n"
      "STT DTMF bargeIn=N | Please enter your number.\n"
      "DTMF END bargeIn=N | Goodbye.\n",
      why);
  EXPECT_TRUE(script) << why;
  botsim::Options options;
  options.path = "/process";
  options.console = false;
  auto* bot = new botsim::BotSim(std::move(*script), std::move(options));
  EXPECT_EQ(bot->Start(), "");
  return bot;
}

// The methods each call sent, in order, of the calls not in `before`.
std::map<std::string, std::vector<std::string>> NewCalls(
    const std::map<std::string, botsim::CallStats>& before,
    const std::map<std::string, botsim::CallStats>& now) {
  std::map<std::string, std::vector<std::string>> calls;
  for (const auto& [callId, stats] : now) {
    if (!before.count(callId)) calls[callId] = stats.methods;
  }
  return calls;
}

// The service's parts, made once per process (the session pool is process-wide).
class CallsimEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bot = NewBot();
    // The service's configuration names the command port before the simulator that listens
    // there exists: the port is held for the suite, and each run's simulator binds it again.
    commandPort = new vektest::ReservedPort();
    std::string agents;
    for (int i = 0; i < kAgents; ++i) {
      agents += "<AGENT name=\"agent" + std::to_string(i) +
                "\" action=\"voicegateway\">"
                "<BOT ip=\"127.0.0.1\" port=\"" +
                std::to_string(bot->Port()) + "\" url1=\"/info\" url2=\"/process\"/></AGENT>";
    }
    std::string text = "<ZIVAZ><SERVER channels=\"" + std::to_string(kAgents) +
                       "\"/>"
                       "<VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
                       "<STT name=\"TEST\"/><TTS name=\"ESPEAK\" voice=\"en\"/>"
                       "<VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
                       std::to_string(commandPort->port) + "\"/>" + agents + "</ZIVAZ>";
    auto [config, err] = vek::ParseConfig(text, std::filesystem::temp_directory_path().string());
    ASSERT_EQ(err, nullptr);
    config->Server.CSConfig.IP = "127.0.0.1";
    config->Server.VoiceConfig.IP = "127.0.0.1";
    vek::gVekConfig = config.release();
    vek::GetServiceStatus()->SetVekConfig(vek::gVekConfig);
    manager = vek::NewSessionManager(*vek::gVekConfig).release();
    manager->Load();
    vek::IntakeOptions options;
    options.zeroPortPicksFree = true;
    intake = vek::StartCallIntake(vek::gVekConfig->Server, manager->Sessions(), options).release();
    ASSERT_EQ(intake->Error(), nullptr);
  }
  static void TearDownTestSuite() {
    intake->Stop();
    // The session loops end here, before the process's exit takes the call event loop down under
    // them; the pool itself stays, as voice tasks of the last calls may still be finishing.
    manager->Stop();
    delete bot;
    delete commandPort;
  }

  // Runs callsim with the service's ports and `extra`; returns the exit status.
  int Run(std::vector<std::string> extra, std::string* printed) {
    std::vector<std::string> args = {"--cs-port",
                                     std::to_string(intake->CallSignalPort()),
                                     "--voice-port",
                                     std::to_string(intake->VoicePort()),
                                     "--cmd-port",
                                     std::to_string(commandPort->port),
                                     "--fast",
                                     "--dtmf",
                                     "1234#",
                                     "--timeout",
                                     "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream out;
    std::ostringstream errors;
    int status = RunCommandLine(args, out, errors);
    *printed = out.str() + errors.str();
    return status;
  }

  static constexpr int kAgents = 64;
  static inline botsim::BotSim* bot = nullptr;
  static inline vektest::ReservedPort* commandPort = nullptr;
  static inline vek::SessionManager* manager = nullptr;
  static inline vek::CallIntake* intake = nullptr;
};

TEST_F(CallsimEndToEnd, CallsOnTwoAgentsAtOnceRunWholeDialogues) {
  const auto before = bot->AllCalls();
  std::string printed;
  EXPECT_EQ(Run({"--agents", "agent0,agent1", "--calls", "2"}, &printed), 0) << printed;
  EXPECT_NE(printed.find("summary: calls 2, ok 2, failed 0"), std::string::npos) << printed;
  EXPECT_NE(printed.find("turns: 4 (caller speech 2, digit entries 2)"), std::string::npos);
  EXPECT_NE(printed.find("commands: 6 (TTS 2, REFER 0, BYE 2, BARGEIN 0, DTMF 2"),
            std::string::npos);
  std::vector<std::string> methods;
  for (const auto& [callId, sent] : NewCalls(before, bot->AllCalls())) {
    methods.insert(methods.end(), sent.begin(), sent.end());
  }
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "INIT"), 2);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "STT"), 2);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "DTMF"), 2);
}

// A gateway may start the next call on an agent right after the previous call's end: the call
// start queued behind the end must survive the session's reset, and the new call stay active.
TEST_F(CallsimEndToEnd, BackToBackCallsOnOneAgent) {
  std::string printed;
  EXPECT_EQ(Run({"--agents", "agent0", "--calls", "2", "--timeout", "20"}, &printed), 0) << printed;
  EXPECT_NE(printed.find("summary: calls 2, ok 2, failed 0"), std::string::npos) << printed;
}

// Many calls at once: every call runs its whole dialogue, and every bot request belongs to exactly
// one call in the right order (no lost event, no crossed sessions).
TEST_F(CallsimEndToEnd, SixtyFourSimultaneousCalls) {
  std::string agents;
  for (int i = 0; i < kAgents; ++i) agents += (i ? ",agent" : "agent") + std::to_string(i);
  const auto before = bot->AllCalls();
  std::string printed;
  EXPECT_EQ(
      Run({"--agents", agents, "--calls", std::to_string(kAgents), "--timeout", "120"}, &printed),
      0)
      << printed;
  EXPECT_NE(printed.find("summary: calls 64, ok 64, failed 0"), std::string::npos) << printed;
  EXPECT_NE(printed.find("commands: 192 (TTS 64, REFER 0, BYE 64, BARGEIN 0, DTMF 64"),
            std::string::npos)
      << printed;
  std::set<std::string> agentsSeen;
  int calls = 0;
  for (const auto& [callId, methods] : NewCalls(before, bot->AllCalls())) {
    ++calls;
    EXPECT_EQ(methods, (std::vector<std::string>{"INIT", "STT", "DTMF"})) << callId;
    agentsSeen.insert(callId.substr(callId.find('@') + 1));
  }
  EXPECT_EQ(calls, kAgents);
  EXPECT_EQ(agentsSeen.size(), static_cast<size_t>(kAgents));
}

}  // namespace
}  // namespace callsim
