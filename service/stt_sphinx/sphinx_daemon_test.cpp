// The SPHINX recogniser end to end: the gateway simulator's caller speaks recorded phrases to the
// service's call sessions (the capture's end-pointer, then the engine) and the bot simulator's
// menu (the demo's script) answers by the words the service heard.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "botsim.h"
#include "refusing_port.h"
#include "simulator.h"
#include "stt_sphinx/sphinx_testdata.h"
#include "stt_sphinx/stt_sphinx.h"
#include "tempdir.h"
#include "vekconf/vekconf.h"
#include "vekintake/vekintake.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"

namespace {

// Runs one simulated call through the real service and checks the bot's log for what was
// recognised and answered. The suite setup starts the bot, puts its port into a configuration,
// then brings up the Sphinx engine, the session manager and the call intake, each relying on what
// was started before it. The test plays three recordings into the intake's ports and reads the
// bot's log file afterwards. Everything listens on loopback and is shared through static pointers.
class SphinxEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new vektest::TempDir();
    std::string why;
    auto script = botsim::LoadScript(BOTSIM_SCRIPTS_DIR "/cards.txt", why);
    ASSERT_TRUE(script) << why;
    botsim::Options options;
    options.console = false;
    options.logFile = dir->File("botsim.log");
    bot = new botsim::BotSim(std::move(*script), options);
    ASSERT_EQ(bot->Start(), "");
    commandPort = new vektest::ReservedPort();
    // A non-empty grammar replaces the language model, and one decoder overrides the default of
    // eight for grammar mode, enough for the single channel.
    const std::string text =
        "<ZIVAZ><SERVER channels=\"1\"/><VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
        "<STT name=\"SPHINX\" grammar=\"" +
        vek::sphinxdata::kCardsGram +
        "\" decoders=\"1\"/>"
        "<TTS name=\"ESPEAK\" voice=\"en\"/><VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
        std::to_string(commandPort->port) +
        "\"/><AGENT name=\"agent0\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"" +
        std::to_string(bot->Port()) +
        "\" url1=\"/info\" url2=\"/platform/api/call/process\"/></AGENT></ZIVAZ>";
    auto [config, err] = vek::ParseConfig(text, dir->str());
    ASSERT_EQ(err, nullptr) << err;
    config->Server.CSConfig.IP = "127.0.0.1";
    config->Server.VoiceConfig.IP = "127.0.0.1";
    ASSERT_EQ(vek::StartSphinxEngine(config->STT), nullptr);
    // Ownership leaves the smart pointer here: the manager and the intake below are built from
    // this global configuration, so it has to outlive them.
    vek::gVekConfig = config.release();
    vek::GetServiceStatus()->SetVekConfig(vek::gVekConfig);
    manager = vek::NewSessionManager(*vek::gVekConfig).release();
    manager->Load();
    vek::IntakeOptions intakeOptions;
    // The ports are chosen at start, so the test asks the intake for them instead of reading the
    // configuration.
    intakeOptions.zeroPortPicksFree = true;
    intake =
        vek::StartCallIntake(vek::gVekConfig->Server, manager->Sessions(), intakeOptions).release();
    ASSERT_EQ(intake->Error(), nullptr);
  }
  // Stops in the reverse of the start order: no new calls first, then the sessions, and last the
  // bot they talk to.
  static void TearDownTestSuite() {
    intake->Stop();
    manager->Stop();
    bot->Stop();
  }

  // Static because gtest makes a new fixture object for each test, while the suite setup runs
  // without one.
  static inline vektest::TempDir* dir = nullptr;
  static inline botsim::BotSim* bot = nullptr;
  static inline vektest::ReservedPort* commandPort = nullptr;
  static inline vek::SessionManager* manager = nullptr;
  static inline vek::CallIntake* intake = nullptr;
};

TEST_F(SphinxEndToEnd, TheCallersWordsChooseTheBotsBranch) {
  const std::string d = vek::sphinxdata::kDir;
  std::vector<std::string> args = {
      "--cs-port",    std::to_string(intake->CallSignalPort()),
      "--voice-port", std::to_string(intake->VoicePort()),
      "--cmd-port",   std::to_string(commandPort->port),
      "--agents",     "agent0",
      "--timeout",    "120",
      "--say",        d + "/cards/001.wav",
      "--say",        d + "/librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
      "--say",        d + "/cards/003.wav"};
  std::ostringstream out, errors;
  ASSERT_EQ(callsim::RunCommandLine(args, out, errors), 0) << out.str() << errors.str();

  // What the bot was told the caller said, and what it answered, in order.
  const std::string log = vektest::ReadWholeFile(dir->File("botsim.log"));
  // Pairs of heard text and reply, one per recording; the second recording is no card phrase, so
  // its text must arrive empty.
  const char* expected[] = {
      "talkText=\"ten of clubs\"",
      "Clubs it is.",
      "talkText=\"\"",
      "Sorry, that was not a card.",
      "talkText=\"seven of clubs\"",
      "A fair choice. Goodbye.",
  };
  // Skips whatever the bot logged before the first recognition result. If there is none, the
  // position is npos and the first search below fails too.
  size_t at = log.find("method=\"STT\"");
  for (const char* e : expected) {
    // Each search starts at the previous match, so the right lines in the wrong order fail.
    at = log.find(e, at);
    ASSERT_NE(at, std::string::npos) << "no " << e << " in order in\n" << log;
  }
}

}  // namespace
