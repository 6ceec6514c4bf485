// The simulator against the real service parts, wired as the daemon wires them: the session pool
// with its loops, the call intake, the TEST recogniser, the ESPEAK synthesizer and a bot on a
// real HTTP server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "http_server.h"
#include "refusing_port.h"
#include "router.h"
#include "simulator.h"
#include "vekconf.h"
#include "vekintake.h"
#include "veksessionmanager.h"
#include "veksvc.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;

// A bot that answers by the dialogue's step (the request's method): the greeting asks the
// caller to speak, the caller's words are answered with a request for digits, the digits with a
// goodbye. It keeps no state, so any number of calls can run at once.
class StepBot {
 public:
  StepBot() {
    router_.HandleFunc("POST", "/process", [this](vek::HttpResponse& w, const vek::HttpRequest& r) {
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      std::string method = body.is_object() ? body.value("method", "") : "";
      std::string callId = body.is_object() ? body.value("callId", "") : "";
      {
        std::lock_guard lock(mu_);
        methods_.push_back(method);
        byCall_[callId].push_back(method);
      }
      std::string action = method == "INIT" ? "STT" : method == "STT" ? "DTMF" : "END";
      std::string text = method == "INIT"  ? "Hello, how can I help?"
                         : method == "STT" ? "Please enter your number."
                                           : "Goodbye.";
      nlohmann::ordered_json j = {
          {"resultCode", 200},
          {"token", "tok"},
          {"action", action},
          {"announceMents", text},
          {"data", {{"bargeIn", "N"}, {"maxDigit", 0}, {"telNo", "5551234"}}}};
      w.SetHeader("Content-Type", "application/json");
      w.Write(j.dump());
    });
    server_ = std::make_unique<vek::HttpServer>(router_);
    EXPECT_EQ(server_->Listen("127.0.0.1", 0), nullptr);
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  ~StepBot() {
    server_->Stop();
    serving_.get();
  }
  uint16_t Port() const { return server_->Port(); }
  std::vector<std::string> Methods() {
    std::lock_guard lock(mu_);
    return methods_;
  }
  // The methods each call id sent, in order.
  std::map<std::string, std::vector<std::string>> ByCall() {
    std::lock_guard lock(mu_);
    return byCall_;
  }

 private:
  vek::Router router_;
  std::unique_ptr<vek::HttpServer> server_;
  std::future<vek::VekErr> serving_;
  std::mutex mu_;
  std::vector<std::string> methods_;
  std::map<std::string, std::vector<std::string>> byCall_;
};

// The service's parts, made once per process (the session pool is process-wide).
class CallsimEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bot = new StepBot();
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
    intake = vek::StartCallIntake(*vek::gVekConfig, manager->Sessions(), options).release();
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
  static inline StepBot* bot = nullptr;
  static inline vektest::ReservedPort* commandPort = nullptr;
  static inline vek::SessionManager* manager = nullptr;
  static inline vek::CallIntake* intake = nullptr;
};

TEST_F(CallsimEndToEnd, CallsOnTwoAgentsAtOnceRunWholeDialogues) {
  const std::size_t before = bot->Methods().size();
  std::string printed;
  EXPECT_EQ(Run({"--agents", "agent0,agent1", "--calls", "2"}, &printed), 0) << printed;
  EXPECT_NE(printed.find("summary: calls 2, ok 2, failed 0"), std::string::npos) << printed;
  EXPECT_NE(printed.find("turns: 4 (caller speech 2, digit entries 2)"), std::string::npos);
  EXPECT_NE(printed.find("commands: 6 (TTS 2, REFER 0, BYE 2, BARGEIN 0, DTMF 2"),
            std::string::npos);
  std::vector<std::string> methods = bot->Methods();
  methods.erase(methods.begin(), methods.begin() + static_cast<long>(before));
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
  auto before = bot->ByCall();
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
  for (const auto& [callId, methods] : bot->ByCall()) {
    if (before.count(callId)) continue;
    ++calls;
    EXPECT_EQ(methods, (std::vector<std::string>{"INIT", "STT", "DTMF"})) << callId;
    agentsSeen.insert(callId.substr(callId.find('@') + 1));
  }
  EXPECT_EQ(calls, kAgents);
  EXPECT_EQ(agentsSeen.size(), static_cast<size_t>(kAgents));
}

}  // namespace
}  // namespace callsim
