// Whole calls through the real daemon (a child process) with the Google recogniser and
// synthesizer, against gcloud-sim: callsim plays the gateway and the caller, a small bot on a real
// HTTP server answers. The bot must hear the simulator's transcript, the gateway must receive
// exactly the synthesized samples, and no token or key may appear in anything the daemon wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "botsim.h"
#include "child_process.h"
#include "eventually.h"
#include "gcloud/wav.h"
#include "google_env.h"
#include "refusing_port.h"
#include "simulator.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Greets, listens once, says goodbye; keeps what the caller said.
class Bot {
 public:
  Bot() {
    std::string why;
    auto script = botsim::ParseScript(
        "INIT STT bargeIn=N | 무엇을 도와드릴까요?\n* END bargeIn=N | 감사합니다. 안녕히 계세요.\n",
        why);
    EXPECT_TRUE(script) << why;
    botsim::Options options;
    options.path = "/process";
    options.console = false;
    bot_ = std::make_unique<botsim::BotSim>(std::move(*script), std::move(options));
    EXPECT_EQ(bot_->Start(), "");
  }
  uint16_t Port() const { return bot_->Port(); }
  // What the caller said: the talkText of every request but the greeting's.
  std::vector<std::string> Heard() const {
    std::vector<std::string> heard;
    for (const auto& [callId, stats] : bot_->AllCalls()) {
      for (size_t i = 0; i < stats.methods.size(); ++i) {
        if (stats.methods[i] != "INIT") heard.push_back(stats.talkTexts[i]);
      }
    }
    return heard;
  }

 private:
  std::unique_ptr<botsim::BotSim> bot_;
};

// callbotd as a child process in `home`, with this process's environment (which points at the
// simulator) and ZIVAZ_ROOT.
class Daemon : public vektest::ChildProcess {
 public:
  explicit Daemon(const vektest::TempDir& home)
      : ChildProcess(home, CALLBOTD_BINARY, Environment(home)), home_(home) {
    SetStopLimit(5s);
  }
  // Everything the daemon wrote: standard output, the log and the track file of standard error.
  std::string Written() const {
    std::string text = Output();
    for (const char* dir : {"log", "cwd"}) {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(home_.path() / dir, ec)) {
        if (e.is_regular_file()) text += vektest::ReadWholeFile(e.path());
      }
    }
    return text;
  }
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 20s) const {
    return vektest::Eventually([&] { return Written().find(text) != std::string::npos; }, limit);
  }

 private:
  static std::vector<std::string> Environment(const vektest::TempDir& home) {
    std::vector<std::string> env = vektest::InheritedEnvironment();
    env.push_back("ZIVAZ_ROOT=" + home.str());
    return env;
  }
  const vektest::TempDir& home_;
};

// Returns a copy of the sample bytes, because the span only points into the local file contents. A
// header that does not parse at 8000 Hz is recorded as a test failure.
std::vector<uint8_t> WavSamples(const fs::path& file) {
  std::string wav = vektest::ReadWholeFile(file);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(wav.data()), wav.size());
  vek::gcloud::WavSamples s = vek::gcloud::FindWavSamples(bytes, 8000);
  EXPECT_TRUE(s.ok) << file << ": " << s.error;
  return {bytes.begin() + static_cast<long>(s.offset),
          bytes.begin() + static_cast<long>(s.offset + s.size)};
}

// The parameter is the recogniser's name as written in the STT element of the configuration.
class GoogleCall : public ::testing::TestWithParam<const char*> {};

TEST_P(GoogleCall, TheBotHearsTheTranscriptAndTheGatewayGetsTheSamples) {
  vektest::GoogleSimEnv google;
  ASSERT_EQ(google.error(), "");
  Bot bot;
  vektest::ReservedPort cs, voice, command;
  vektest::TempDir home, out;
  // The three reserved ports appear here and again in callsim's arguments; the two must agree for
  // the daemon and the simulated gateway to meet.
  home.Write("config/vekbot.xml",
             "<ZIVAZ version=\"1\">"
             "<LOG><PATH>log</PATH><DISKLIMIT>0</DISKLIMIT><LEVEL>DEBUG2</LEVEL>"
             "<OUTPUT>FILE</OUTPUT></LOG>"
             "<SERVER channels=\"1\"><CALLSIGNAL port=\"" +
                 std::to_string(cs.port) + "\" ip=\"127.0.0.1\"/><VOICE port=\"" +
                 std::to_string(voice.port) +
                 "\" ip=\"127.0.0.1\"/></SERVER>"
                 "<VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE><HTTP value=\"false\"/>"
                 "<STT value=\"true\" name=\"" +
                 GetParam() +
                 "\"/><TTS value=\"true\" name=\"GOOGLE\"/>"
                 "<VGWCOMMAND value=\"true\" ip=\"127.0.0.1\" port=\"" +
                 std::to_string(command.port) +
                 "\"/><AGENT name=\"agent01\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" "
                 "port=\"" +
                 std::to_string(bot.Port()) +
                 "\" url1=\"/info\" url2=\"/process\"/></AGENT></ZIVAZ>");
  Daemon daemon(home);
  // callsim may connect only once the daemon listens, so the test stops here if this line never
  // appears.
  ASSERT_TRUE(daemon.WaitFor("Voice Listen - ")) << daemon.Written();
  EXPECT_NE(
      daemon.Written().find(std::string("Speech Engines : STT ") + GetParam() + ", TTS GOOGLE"),
      std::string::npos);

  std::ostringstream printed, errors;
  int status = callsim::RunCommandLine(
      {"--cs-port", std::to_string(cs.port), "--voice-port", std::to_string(voice.port),
       "--cmd-port", std::to_string(command.port), "--agents", "agent01", "--fast", "--out",
       out.str(), "--timeout", "60"},
      printed, errors);
  ASSERT_EQ(status, 0) << printed.str() << errors.str() << daemon.Written();

  EXPECT_EQ(bot.Heard(), std::vector<std::string>{"예약을 변경하고 싶어요"});
  EXPECT_EQ(google.sim().Count(gcloudsim::Api::kSpeech), 1u);
  EXPECT_EQ(google.sim().TokensIssued(), 1u);  // one token served the whole call

  // The greeting and the goodbye, exactly as synthesized: no header bytes, nothing lost.
  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(out.path())) saved.push_back(e.path());
  // Directory iteration has no defined order. Sorting by name must put the greeting before the
  // goodbye, since the files are compared by index with the syntheses.
  std::sort(saved.begin(), saved.end());
  auto synthesized = google.sim().Synthesized();
  // Both sizes are asserted, not just expected, because the code below indexes the two lists.
  ASSERT_EQ(saved.size(), 2u);
  ASSERT_EQ(synthesized.size(), 2u);
  EXPECT_NE(saved[0].filename().string().find("TTS"), std::string::npos) << saved[0];
  EXPECT_NE(saved[1].filename().string().find("BYE"), std::string::npos) << saved[1];
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_GT(synthesized[i].size(), 8000u);  // real speech, over half a second
    EXPECT_TRUE(WavSamples(saved[i]) == synthesized[i]) << saved[i];
  }

  // No secret in anything the daemon wrote.
  const std::string written = daemon.Written();
  EXPECT_NE(written.find("Service Started"), std::string::npos);
  for (const std::string& token : google.sim().IssuedTokens()) {
    EXPECT_EQ(written.find(token), std::string::npos) << "token in the daemon's output";
    // Sixteen characters from inside the token also reveal one that was logged without its
    // beginning or end.
    EXPECT_EQ(written.find(token.substr(5, 16)), std::string::npos);
  }
  // The key is searched line by line because a JSON credentials file holds its line breaks as
  // escapes, so the whole PEM text would not match a copy of it. The BEGIN and END lines are no
  // secret and are skipped.
  std::istringstream key(google.key().privatePem);
  for (std::string line; std::getline(key, line);) {
    if (line.rfind("-----", 0) == 0) continue;
    EXPECT_EQ(written.find(line), std::string::npos) << "private key in the daemon's output";
  }
}

// Runs the whole call once per name; under either one the simulator must count exactly one
// recognition.
INSTANTIATE_TEST_SUITE_P(BothNames, GoogleCall, ::testing::Values("GOOGLE", "GCLOUD"));

// A failed recognition and a failed synthesis are logged with Google's status and message, and
// still no secret.
TEST(GoogleCallFailures, AreLoggedWithGooglesCause) {
  vektest::GoogleSimEnv google;
  ASSERT_EQ(google.error(), "");
  google.sim().Script(gcloudsim::Api::kSpeech,
                      {gcloudsim::Answer::Error(400, "INVALID_ARGUMENT", "Audio too short")});
  // The greeting uses up the first answer and the goodbye meets the 503. Only one error is queued,
  // so a further request would be answered normally.
  google.sim().Script(gcloudsim::Api::kTts,
                      {gcloudsim::Answer::Of(gcloudsim::Answer::Kind::kSuccess),
                       gcloudsim::Answer::Error(503, "UNAVAILABLE", "Try again later")});
  Bot bot;
  vektest::ReservedPort cs, voice, command;
  vektest::TempDir home;
  home.Write("config/vekbot.xml",
             "<ZIVAZ><LOG><PATH>log</PATH><LEVEL>DEBUG2</LEVEL></LOG>"
             "<SERVER channels=\"1\"><CALLSIGNAL port=\"" +
                 std::to_string(cs.port) + "\" ip=\"127.0.0.1\"/><VOICE port=\"" +
                 std::to_string(voice.port) +
                 "\" ip=\"127.0.0.1\"/></SERVER><VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
                 "<HTTP value=\"false\"/><STT name=\"GOOGLE\"/><TTS name=\"\"/>"
                 "<VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
                 std::to_string(command.port) +
                 "\"/><AGENT name=\"agent01\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" "
                 "port=\"" +
                 std::to_string(bot.Port()) + "\" url1=\"/i\" url2=\"/process\"/></AGENT></ZIVAZ>");
  Daemon daemon(home);
  ASSERT_TRUE(daemon.WaitFor("Voice Listen - ")) << daemon.Written();
  std::ostringstream printed, errors;
  // The goodbye cannot be synthesized, so the gateway never gets its BYE: the call times out.
  callsim::RunCommandLine({"--cs-port", std::to_string(cs.port), "--voice-port",
                           std::to_string(voice.port), "--cmd-port", std::to_string(command.port),
                           "--agents", "agent01", "--fast", "--timeout", "6"},
                          printed, errors);
  EXPECT_EQ(bot.Heard(), std::vector<std::string>{""});  // the failed utterance, told to the bot
  // The log line may come later than callsim's return, so the text is read for the checks only
  // after this wait.
  ASSERT_TRUE(daemon.WaitFor("TTS Error[")) << daemon.Written();
  const std::string written = daemon.Written();
  // The expected line holds the full request URL, the HTTP status, and the status name and message
  // scripted above.
  EXPECT_NE(written.find("[WARN][000]> Rx STT Failed - " + google.sim().BaseURL() +
                         "/v1/speech:recognize: HTTP 400 INVALID_ARGUMENT: Audio too short"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("[ERROR][000]> TTS Error[감사합니다. 안녕히 계세요.] - " +
                         google.sim().BaseURL() +
                         "/v1/text:synthesize: HTTP 503 UNAVAILABLE: Try again later"),
            std::string::npos)
      << written;
  for (const std::string& token : google.sim().IssuedTokens()) {
    EXPECT_EQ(written.find(token), std::string::npos);
  }
}

}  // namespace
