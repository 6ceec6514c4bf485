// Start-up and exit status of the real daemon, run as a child process in a temporary home.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "command_receiver.h"
#include "eventually.h"
#include "gateway_records.h"
#include "loopback_client.h"
#include "loopback_peer.h"
#include "refusing_port.h"
#include "responsecs.h"
#include "startup.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FindHomeDir, ExactNameFirstEntryWins) {
  struct Case {
    std::vector<const char*> env;
    std::optional<std::string> home;
  } cases[] = {
      {{"PATH=/bin", "ZIVAZ_ROOT=/opt/app"}, "/opt/app"},
      {{"ZIVAZ_ROOT="}, ""},
      {{"ZIVAZ_ROOT=/a=b"}, "/a=b"},
      {{"ZIVAZ_ROOTX=/x", "zivaz_root=/y", "ZIVAZ_ROO=/z"}, std::nullopt},
      {{"ZIVAZ_ROOT=/first", "ZIVAZ_ROOT=/second"}, "/first"},
      {{"ZIVAZ_ROOT"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (auto& c : cases) {
    std::vector<char*> env;
    for (const char* e : c.env) env.push_back(const_cast<char*>(e));
    env.push_back(nullptr);
    EXPECT_EQ(vek::FindHomeDir(env.data()), c.home);
  }
}

std::string Config(int httpPort, const std::string& extra = "", bool http = true,
                   const std::string& logPath = "log", const std::string& level = "DEBUG2") {
  return "<ZIVAZ version=\"1\">\n"
         "<LOG><PATH>" +
         logPath + "</PATH><DISKLIMIT>0</DISKLIMIT><LEVEL>" + level +
         "</LEVEL><OUTPUT>FILE</OUTPUT>"
         "<ROTATE size=\"30\" num=\"10\" yesno=\"YES\"/></LOG>\n"
         "<HTTP value=\"" +
         (http ? "true" : "false") + "\" port=\"" + std::to_string(httpPort) +
         "\"/>\n<AGENT name=\"agent0\" action=\"voicegateway\"/>\n" + extra + "</ZIVAZ>\n";
}

// The daemon as a child process with its own environment, working directory and output file.
class Daemon {
 public:
  Daemon(const vektest::TempDir& dir, std::vector<std::string> env) : dir_(dir) {
    out_ = dir.str() + "/stdout.txt";
    fs::create_directories(dir.path() / "cwd");
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir((dir.path() / "cwd").c_str()) != 0) _exit(127);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(CALLBOTD_BINARY), nullptr};
      execve(CALLBOTD_BINARY, argv, envp.data());
      _exit(127);
    }
  }
  ~Daemon() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Exit status, or -1 when still running after `limit`.
  int WaitExit(std::chrono::milliseconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  std::string Output() const { return vektest::ReadWholeFile(out_); }
  bool WaitOutput(const std::string& text, std::chrono::milliseconds limit = 20s) const {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end;) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  void Signal(int sig) { kill(pid_, sig); }

 private:
  const vektest::TempDir& dir_;
  std::string out_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

std::string LogText(const vektest::TempDir& dir) {
  std::string text;
  for (const auto& e : fs::directory_iterator(dir.path() / "log"))
    text += vektest::ReadWholeFile(e.path());
  return text;
}

TEST(CallbotdStartup, WithoutHomeItGivesUpWithStatusZero) {
  vektest::TempDir dir;
  Daemon d(dir, {"PATH=/usr/bin", "ZIVAZ_ROOTX=" + dir.str(), "zivaz_root=" + dir.str()});
  EXPECT_EQ(d.WaitExit(), 0);
  EXPECT_NE(d.Output().find(" main.main] Code: 2, Message: Not found HOME Directory\n"),
            std::string::npos)
      << d.Output();
}

TEST(CallbotdStartup, ConfigurationErrorsEndStartUpWithStatusZero) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file at all
    const char* expected;
  } cases[] = {
      {"missing", nullptr, "Code: 1001, Message: vekconfig: Configuration File Open Error"},
      {"empty", "", "Code: 1000, Message: vekconfig: Not Found The Config File "},
      {"bad boolean", "<ZIVAZ><HTTP value=\"yes\"/></ZIVAZ>",
       "Code: 1002, Message: vekconfig: Config File Unmarshal Error, Error: ZIVAZ/HTTP attribute "
       "value: "
       "\"yes\" is not a boolean"},
      {"not xml", "<ZIVAZ><LOG>", "Code: 1002, Message: vekconfig: Config File Unmarshal Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::TempDir dir;
    if (c.file) dir.Write("config/vekbot.xml", c.file);
    Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
    EXPECT_EQ(d.WaitExit(), 0);
    EXPECT_NE(d.Output().find(c.expected), std::string::npos) << d.Output();
    EXPECT_FALSE(fs::exists(dir.path() / "log"));  // gave up before the log
  }
}

TEST(CallbotdStartup, EmptyHomeLooksAtTheRootConfigFolder) {
  vektest::TempDir dir;
  Daemon d(dir, {"ZIVAZ_ROOT="});
  EXPECT_EQ(d.WaitExit(), 0);
  if (!fs::exists("/config/vekbot.xml")) {
    EXPECT_NE(d.Output().find("open /config/vekbot.xml"), std::string::npos) << d.Output();
  }
}

TEST(CallbotdStartup, PortInUseEndsWithStatusOne) {
  vektest::TempDir dir;
  vektest::LoopbackPeer blocker;  // listens on the daemon's port
  dir.Write("config/vekbot.xml", Config(blocker.port()));

  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
  EXPECT_EQ(d.WaitExit(), 1);
  std::string out = d.Output();
  EXPECT_NE(out.find("HTTP Listen failed - listen tcp :"), std::string::npos) << out;
  EXPECT_NE(out.find(" main.main] Code: 3000, Message: vekapp: HTTP Listen\n"), std::string::npos)
      << out;
  std::string log = LogText(dir);
  EXPECT_NE(log.find("[ERROR][-1]> HTTP Listen failed - listen tcp :"), std::string::npos) << log;
  EXPECT_NE(log.find("[DEBUG2][-1]> Registered http handlers"), std::string::npos) << log;
}

TEST(CallbotdStartup, MoreChannelsThanAgentsEndsWithStatusOne) {
  vektest::TempDir dir;
  vektest::ReservedPort http;
  dir.Write("config/vekbot.xml", Config(http.port, "<SERVER channels=\"2\"/>"));
  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
  EXPECT_EQ(d.WaitExit(), 1);
  EXPECT_NE(d.Output().find("\nFailed to initialize callbotd. EXIT!\n"), std::string::npos)
      << d.Output();
  EXPECT_NE(LogText(dir).find("[WARN][001]> PANIC! no AGENT entry for session 1"),
            std::string::npos);
}

TEST(CallbotdStartup, ServesHttpAndLogsItsStart) {
  vektest::TempDir dir;
  vektest::ReservedPort http;  // the daemon binds it too (SO_REUSEADDR) and listens
  const auto port = static_cast<uint16_t>(http.port);
  dir.Write("config/vekbot.xml", Config(port));
  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str(), "TZ=UTC"});
  ASSERT_TRUE(d.WaitOutput("Speech Engines : ")) << d.Output();

  std::string out = d.Output();
  EXPECT_EQ(out.rfind("callbotd version 1.0.0\n", 0), 0u) << out;
  EXPECT_NE(out.find("callbotd home directory : " + dir.str() + "\n"), std::string::npos);
  EXPECT_NE(out.find("Available Disk Space [" + dir.str() + "/log]: "), std::string::npos);
  EXPECT_NE(out.find("HTTP Port : " + std::to_string(port) + ", SrcIP : \n"), std::string::npos);
  EXPECT_NE(
      out.find(
          "Speech Engines : STT \"\" (unknown: utterances are not recognised), TTS GOOGLE, TTS "
          "cache 64 MiB\n"),
      std::string::npos);

  // The HTTP listener answers (nothing is routed yet: 404) once it listens.
  const bool answered = vektest::Eventually([&] {
    bool ok = false;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const char req[] = "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
      char buf[256] = {};
      ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
      ok = n > 0 && std::string(buf).rfind("HTTP/1.1 404", 0) == 0;
    }
    close(fd);
    return ok;
  });
  EXPECT_TRUE(answered);

  // The session loops and the start-up write their lines each on their own thread, in no order
  // with the listener's first answer.
  const char* const lines[] = {"[INFO][-1]> \ncallbotd version 1.0.0\n",
                               "[INFO][000]> Session [0] READY\n", "[INFO][-1]> Service Started\n",
                               "[INFO][-1]> ================================\n"};
  std::string log;
  vektest::Eventually([&] {
    log = LogText(dir);
    for (const char* line : lines) {
      if (log.find(line) == std::string::npos) return false;
    }
    return true;
  });
  EXPECT_NE(log.find("[INFO][-1]> \ncallbotd version 1.0.0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO][000]> Session [0] READY\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO][-1]> Service Started\n"), std::string::npos);
  EXPECT_NE(log.find("[INFO][-1]> ================================\n"), std::string::npos);

  // Standard error went to the track file in the working directory.
  bool track = false;
  for (const auto& e : fs::directory_iterator(dir.path() / "cwd")) {
    track |= e.path().filename().string().rfind("track", 0) == 0 && e.path().extension() == ".log";
  }
  EXPECT_TRUE(track);

  d.Signal(SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0);
  EXPECT_NE(LogText(dir).find("Service Stopped - signal"), std::string::npos);
}

TEST(CallbotdStartup, KeepsRunningWithHttpOffAndOddSettings) {
  vektest::TempDir dir;
  dir.Write("cwd/blocker", "a file where the log directory should be");
  // HTTP off, an unknown level name, and a log directory that cannot be created.
  vektest::ReservedPort http;
  dir.Write("config/vekbot.xml",
            Config(http.port, "", false, dir.str() + "/cwd/blocker/log", "LOUD"));
  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
  ASSERT_TRUE(d.WaitOutput("Speech Engines : ")) << d.Output();
  EXPECT_NE(d.Output().find("Code: 5, Message: Make Dir Error"), std::string::npos) << d.Output();
  EXPECT_EQ(d.WaitExit(300ms), -1);  // still running: nothing ends it
  d.Signal(SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0);
}

TEST(CallbotdStartup, WarnsAboutSettingsThatCannotWork) {
  const std::string unknownStt = "[WARN][-1]> STT name [google] is unknown: every utterance fails";
  const std::string unknownBotFail = "[WARN][-1]> BOTFAIL action [HANGUP] is unknown";
  const std::string unknownAgentBotFail = "[WARN][-1]> BOTFAIL action [REDIAL] of agent [agent1]";
  struct Case {
    const char* name;
    std::string extra;
    bool warned;
  } cases[] = {
      {"unknown names",
       "<STT name=\"google\"/><BOTFAIL action=\"HANGUP\"/>"
       "<AGENT name=\"agent1\" action=\"voicegateway\"><BOTFAIL action=\"REDIAL\"/></AGENT>",
       true},
      {"known names",
       "<STT name=\"TEST\"/><BOTFAIL action=\"END\"/>"
       "<AGENT name=\"agent1\" action=\"voicegateway\"><BOTFAIL action=\"TRANSFER\"/></AGENT>",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::TempDir dir;
    vektest::ReservedPort http;
    dir.Write("config/vekbot.xml", Config(http.port, c.extra));
    Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
    // The warnings come before the sessions are made.
    std::string log;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end;) {
      if (fs::exists(dir.path() / "log")) log = LogText(dir);
      if (log.find("Session [1] READY") != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(log.find("Session [1] READY"), std::string::npos) << d.Output();
    EXPECT_EQ(log.find(unknownStt) != std::string::npos, c.warned) << log;
    EXPECT_EQ(log.find(unknownBotFail) != std::string::npos, c.warned) << log;
    EXPECT_EQ(log.find(unknownAgentBotFail) != std::string::npos, c.warned) << log;
    d.Signal(SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0);
  }
}

// SIGTERM with a call in progress: the call gets the drain time, then its bye, and the process
// ends with status 0; a second SIGTERM ends it at once, whatever is left of the drain.
TEST(CallbotdStartup, SigtermDrainsTheCallThenASecondOneEndsAtOnce) {
  struct Case {
    const char* name;
    int drainSec;
    int signals;
  } cases[] = {{"one SIGTERM: the call is hung up after the drain", 1, 1},
               {"a second SIGTERM cuts the drain short", 600, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::TempDir dir;
    vektest::ReservedPort http, callSignal, voice;
    vektest::RefusingPort bot;  // the dialogue waits: the call stays in progress
    auto gateway = callsim::CommandReceiver::Start();
    ASSERT_TRUE(gateway);
    const std::string extra =
        "<SERVER channels=\"1\" drain=\"" + std::to_string(c.drainSec) + "\"><CALLSIGNAL port=\"" +
        std::to_string(callSignal.port) + "\" ip=\"127.0.0.1\"/><VOICE port=\"" +
        std::to_string(voice.port) +
        "\" ip=\"127.0.0.1\"/></SERVER><STT name=\"TEST\"/><TTS name=\"NONE\"/>"
        "<VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
        std::to_string(gateway->Port()) + "\"/>";
    std::string config = Config(http.port, extra);
    const std::string plainAgent = "<AGENT name=\"agent0\" action=\"voicegateway\"/>";
    config.replace(config.find(plainAgent), plainAgent.size(),
                   "<AGENT name=\"agent0\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"" +
                       std::to_string(bot.port) + "\" url2=\"/process\"/></AGENT>");
    dir.Write("config/vekbot.xml", config);
    Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
    ASSERT_TRUE(d.WaitOutput("Speech Engines : ")) << d.Output();

    vektest::LoopbackClient signals;
    std::string error;
    bool connected = false;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !connected && std::chrono::steady_clock::now() < end;) {
      connected = signals.Connect(callSignal.port, 2s, &error);
      if (!connected) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(connected) << error;
    ASSERT_TRUE(signals.Send(callsim::CallStart("agent0", "1001", "01012345678")));
    auto logged = [&](const std::string& text) {
      for (auto end = std::chrono::steady_clock::now() + 20s;
           std::chrono::steady_clock::now() < end;) {
        if (LogText(dir).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
      }
      return false;
    };
    ASSERT_TRUE(logged("Call Started - Station: 1001")) << LogText(dir);

    d.Signal(SIGTERM);
    ASSERT_TRUE(logged("Stopping: new calls are refused, 1 call(s) in progress get up to " +
                       std::to_string(c.drainSec) + " s to end"))
        << LogText(dir);
    if (c.signals == 2) d.Signal(SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0);
    std::string out = d.Output();
    EXPECT_NE(out.find("Service Stopped - signal Terminated\n"), std::string::npos) << out;
    if (c.signals == 2) {
      EXPECT_NE(out.find("Service Stopped - signal Terminated - at once, calls in progress cut\n"),
                std::string::npos)
          << out;
      continue;
    }
    auto bye = gateway->Next(10s);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->command, vek::BYE_COMMAND);
    EXPECT_EQ(bye->agentName, "agent0");
    EXPECT_NE(LogText(dir).find("[INFO][000]> Stopping: the call in progress is hung up"),
              std::string::npos);
  }
}

}  // namespace
