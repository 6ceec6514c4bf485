// Start-up and exit status of the real daemon, run as a child process in a temporary home.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "callbotd/startup.h"
#include "child_process.h"
#include "command_receiver.h"
#include "eventually.h"
#include "gateway_records.h"
#include "loopback_client.h"
#include "loopback_peer.h"
#include "recorddata/responsecs.h"
#include "refusing_port.h"
#include "run_program.h"
#include "tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The name is compared whole and with its case, up to the first equals sign, and the rest of the
// entry is the value, so "ZIVAZ_ROOT=/a=b" yields "/a=b". An entry with no equals sign does not
// count. An empty value is still a find and differs from nullopt, which stands for no matching
// entry.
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
    // An environment block is an array of char pointers closed by a null pointer, so the null goes
    // in last. For the empty case it is the only element. The const_cast serves the parameter type
    // alone; the strings are literals and must not be written to.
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
class Daemon : public vektest::ChildProcess {
 public:
  // `descriptors`: the child's descriptor limit (soft and hard), 0 to inherit this process's.
  Daemon(const vektest::TempDir& dir, std::vector<std::string> env, rlim_t descriptors = 0)
      : ChildProcess(dir, CALLBOTD_BINARY, std::move(env), {}, descriptors) {}
};

// Joins whatever files the log directory holds, in the unspecified order of the iterator. The
// iterator throws when the directory does not exist, so a caller that may run before the daemon
// has made it must test for it first.
std::string LogText(const vektest::TempDir& dir) {
  std::string text;
  for (const auto& e : fs::directory_iterator(dir.path() / "log"))
    text += vektest::ReadWholeFile(e.path());
  return text;
}

// Both near misses carry a usable directory: one name is longer, the other differs in case. If
// either were accepted, the daemon would look for a configuration there and the message would not
// be the one about the home directory.
TEST(CallbotdStartup, WithoutHomeItGivesUpWithStatusZero) {
  vektest::TempDir dir;
  Daemon d(dir, {"PATH=/usr/bin", "ZIVAZ_ROOTX=" + dir.str(), "zivaz_root=" + dir.str()});
  EXPECT_EQ(d.WaitExit(), 0);
  EXPECT_NE(d.Output().find(" main.main] Code: 2, Message: Not found HOME Directory\n"),
            std::string::npos)
      << d.Output();
}

// Every row must end before the log directory is made, with status 0 although start-up failed. The
// expected text is searched for as a substring, so rows may leave out the caller's name in front
// and details behind it.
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
      // A value its row refuses: the reading's reason.
      {"negative channels", "<ZIVAZ><SERVER channels=\"-1\"/><AGENT name=\"a\"/></ZIVAZ>",
       "Code: 1002, Message: vekconfig: Config File Unmarshal Error, Error: SERVER attribute "
       "channels: must not be negative"},
      // A port that would wrap around: refused after the reading, with the check's line.
      {"port out of range",
       "<ZIVAZ><SERVER><CALLSIGNAL port=\"70000\"/></SERVER><AGENT name=\"a\"/></ZIVAZ>",
       "config/vekbot.xml:1:28: ZIVAZ/SERVER/CALLSIGNAL attribute port: 70000 is out of range, "
       "a port is 1 to 65535 (0: none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::TempDir dir;
    // A null file leaves the path absent while an empty string creates a file of no bytes; the two
    // are told apart as code 1001 and code 1000.
    if (c.file) dir.Write("config/vekbot.xml", c.file);
    Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
    EXPECT_EQ(d.WaitExit(), 0);
    EXPECT_NE(d.Output().find(c.expected), std::string::npos) << d.Output();
    EXPECT_FALSE(fs::exists(dir.path() / "log"));  // gave up before the log
  }
}

// A variable set to nothing counts as a home, unlike an unset one. The configuration path is the
// home followed by /config/vekbot.xml, so an empty home leads to the root folder.
TEST(CallbotdStartup, EmptyHomeLooksAtTheRootConfigFolder) {
  vektest::TempDir dir;
  Daemon d(dir, {"ZIVAZ_ROOT="});
  EXPECT_EQ(d.WaitExit(), 0);
  // The open error can only be expected on a machine that has no such file at its root.
  if (!fs::exists("/config/vekbot.xml")) {
    EXPECT_NE(d.Output().find("open /config/vekbot.xml"), std::string::npos) << d.Output();
  }
}

// The blocker is declared before the daemon and therefore outlives it, so the port stays taken for
// the whole run. Unlike a configuration error this one comes after the log is opened: the status
// is 1, and the message is looked for in the log as well as in the output.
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

// Config supplies a single agent, which serves session 0. With two channels, session 1 has no
// entry left, and the log line carries that session's number, 001, as its tag.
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

// The local recogniser loads its decoders at start-up: a file it cannot read stops the daemon
// with a message naming the file; a good grammar is loaded and named in the summary.
TEST(CallbotdStartup, TheLocalRecognisersFilesAreCheckedAtStartUp) {
  vektest::TempDir dir;
  vektest::ReservedPort http;
  const std::string missing = dir.str() + "/menu.gram";
  dir.Write("config/vekbot.xml",
            Config(http.port, "<STT name=\"SPHINX\" grammar=\"" + missing + "\" decoders=\"1\"/>"));
  Daemon bad(dir, {"ZIVAZ_ROOT=" + dir.str()});
  EXPECT_EQ(bad.WaitExit(), 1);
  EXPECT_NE(bad.Output().find("Error: STT grammar: " + missing + ": No such file or directory"),
            std::string::npos)
      << bad.Output();

  // This creates the very file that `missing` names, so the second daemon runs on an unchanged
  // configuration and only the presence of the grammar differs. Its two waits are given 60 s
  // because it really loads a decoder.
  dir.Write("menu.gram", "#JSGF V1.0;\ngrammar menu;\npublic <answer> = yes | no | operator;\n");
  Daemon good(dir, {"ZIVAZ_ROOT=" + dir.str()});
  EXPECT_TRUE(good.WaitOutput("Speech Engines : STT SPHINX,", 60s)) << good.Output();
  good.Signal(SIGTERM);
  EXPECT_EQ(good.WaitExit(60s), 0);
  EXPECT_NE(LogText(dir).find("STT SPHINX: 1 decoders loaded (grammar " + missing + ")"),
            std::string::npos);
}

TEST(CallbotdStartup, ServesHttpAndLogsItsStart) {
  vektest::TempDir dir;
  vektest::ReservedPort http;  // the daemon binds it too (SO_REUSEADDR) and listens
  const auto port = static_cast<uint16_t>(http.port);
  dir.Write("config/vekbot.xml", Config(port));
  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str(), "TZ=UTC"});
  // The speech engine line serves as the sign that the start-up summary is out. The output is then
  // copied once, so each line checked below has to be printed by the time this one appears.
  ASSERT_TRUE(d.WaitOutput("Speech Engines : ")) << d.Output();

  std::string out = d.Output();
  // Searching backwards from position 0 can only match at the very beginning, so this demands that
  // the version is the first thing printed.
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
    // Each attempt uses a fresh socket and closes it. A connection refused because the listener is
    // not up yet just gives false, and the attempt is repeated. The buffer keeps a zero byte at
    // its end, so it can be read as a string after a single recv.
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

  // The session loops and the start-up log their lines each on their own thread, in no order
  // with the listener's first answer, and the log's writer thread puts them in the file a moment
  // later.
  const char* const lines[] = {"[INFO][-1]> \ncallbotd version 1.0.0\n",
                               "[INFO][000]> Session [0] READY\n", "[INFO][-1]> Service Started\n",
                               "[INFO][-1]> ================================\n"};
  std::string log;
  // The result is ignored on purpose: if a line never comes, the separate expectations below say
  // which one is missing and show the log.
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
  // The rest of the file name is left open; it is enough that one file in the child's working
  // directory begins with "track" and ends in ".log".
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
  // A regular file in the place of a parent directory makes creating the log directory fail
  // whatever rights the test runs with, which a permission bit would not do for root.
  dir.Write("cwd/blocker", "a file where the log directory should be");
  // HTTP off, an unknown level name, and a log directory that cannot be created.
  vektest::ReservedPort http;
  dir.Write("config/vekbot.xml",
            Config(http.port, "", false, dir.str() + "/cwd/blocker/log", "LOUD"));
  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
  ASSERT_TRUE(d.WaitOutput("Speech Engines : ")) << d.Output();
  EXPECT_NE(d.Output().find("Code: 5, Message: Make Dir Error"), std::string::npos) << d.Output();
  // WaitExit gives -1 when the child has not ended within the limit, so here -1 is the wanted
  // result.
  EXPECT_EQ(d.WaitExit(300ms), -1);  // still running: nothing ends it
  d.Signal(SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0);
}

TEST(CallbotdStartup, WarnsAboutSettingsThatCannotWork) {
  const std::string unknownStt = "[WARN][-1]> STT name [google] is unknown: every utterance fails";
  const std::string unknownBotFail = "[WARN][-1]> BOTFAIL action [HANGUP] is unknown";
  const std::string unknownAgentBotFail = "[WARN][-1]> BOTFAIL action [REDIAL] of agent [agent1]";
  // The second row holds the same elements with accepted names. It proves that the warnings depend
  // on the values and not merely on the elements being present.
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
    // Polling for the second session is what makes a missing warning meaningful: the warnings are
    // logged before the sessions are made, so once session 1 is ready a warning that is not in the
    // log will not come. Both rows define a second agent, without which there would be no session
    // 1 to wait for.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end;) {
      // This loop starts right after the child does, without waiting for its output, so the log
      // directory may not exist yet and LogText would throw.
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

// A raw client of 127.0.0.1:`port`, or -1. Its reads wait at most 10 s.
int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  // The limit applies to receives only. When it runs out, recv returns -1, which ends the reading
  // loop in StatusLine instead of hanging the test.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// GET `path` on a fresh connection: the answer's status line, or "" when none came.
std::string StatusLine(int port, const std::string& path) {
  int fd = ConnectTo(port);
  if (fd < 0) return "";
  // Asking the server to close the connection lets the loop below read until recv returns 0; on a
  // connection kept alive it would wait for the receive limit.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Cuts at the first line end, so "HTTP/1.1 200 OK\r\n..." gives "HTTP/1.1 200 OK". If there is
  // no line end, find gives npos and the whole text is returned, which is the empty string when
  // nothing was received.
  return answer.substr(0, answer.find("\r\n"));
}

// Ten thousand idle HTTP connections, far more than the daemon's descriptor limit, keep neither a
// fresh client from /healthz nor a call from the gateway's listeners: the HTTP listener is capped
// below what the gateway's caps and the calls need, and at its cap the connection that has waited
// longest for a request gives way to the new one.
TEST(CallbotdLimits, TenThousandIdleHttpConnectionsStarveNeitherHealthzNorACall) {
  // This process holds the client end of every idle connection, so it needs a descriptor for each
  // of them, plus 500 for the rest: 10500 in all. A hard limit below that cannot be raised without
  // privileges, so the test is skipped.
  constexpr int kIdle = 10000;
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < kIdle + 500) {
    GTEST_SKIP() << "the test needs a descriptor limit of " << kIdle + 500;
  }
  // Kept so that the last line of the test can put the old soft limit back.
  const rlimit saved = own;
  // The soft limit may go up to the hard one. When the hard limit is infinite, the computed 10500
  // is used instead.
  own.rlim_cur = own.rlim_max == RLIM_INFINITY ? kIdle + 500 : own.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);

  vektest::TempDir dir;
  vektest::ReservedPort http, callSignal, voice;
  vektest::RefusingPort bot;
  // The drain of 1 s matters only at the end: the call is still in progress when SIGTERM is sent,
  // and the daemon waits that long for it.
  const std::string extra =
      "<SERVER channels=\"1\" drain=\"1\"><CALLSIGNAL port=\"" + std::to_string(callSignal.port) +
      "\" ip=\"127.0.0.1\"/><VOICE port=\"" + std::to_string(voice.port) +
      "\" ip=\"127.0.0.1\"/></SERVER><STT name=\"TEST\"/><TTS name=\"NONE\"/>";
  std::string config = Config(http.port, extra);
  const std::string plainAgent = "<AGENT name=\"agent0\" action=\"voicegateway\"/>";
  // Swaps the plain agent for one with a bot address. The searched text must match what Config
  // writes to the letter; otherwise find gives npos and replace throws.
  config.replace(config.find(plainAgent), plainAgent.size(),
                 "<AGENT name=\"agent0\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"" +
                     std::to_string(bot.port) + "\" url2=\"/process\"/></AGENT>");
  dir.Write("config/vekbot.xml", config);
  // The child's limit is given explicitly because it would otherwise inherit the one just raised
  // here. With 2048 descriptors against 10000 connections, at least 7952 of them cannot be held
  // open by the daemon at the same moment.
  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()}, 2048);
  ASSERT_TRUE(d.WaitOutput("Speech Engines : ")) << d.Output();
  // The summary line does not prove that the HTTP listener answers yet, so the health check is
  // repeated for up to 20 s before the load begins.
  auto healthy = [&] {
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end;) {
      if (StatusLine(http.port, "/healthz") == "HTTP/1.1 200 OK") return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(healthy()) << d.Output();

  std::vector<int> idle;
  idle.reserve(kIdle);
  // These connections never send a request. They stay open until after the call has been checked,
  // so the health requests and the call have to succeed under the full load.
  for (int i = 0; i < kIdle; ++i) {
    int fd = ConnectTo(http.port);
    ASSERT_GE(fd, 0) << i << ": " << std::strerror(errno);
    idle.push_back(fd);
  }
  EXPECT_EQ(StatusLine(http.port, "/healthz"), "HTTP/1.1 200 OK");

  // A call still gets through the gateway's listeners.
  vektest::LoopbackClient signals;
  std::string error;
  // A call takes two links, one to the call-signal port that announces it and one to the voice
  // port. The proof that it got through is the daemon's own log line naming the station.
  ASSERT_TRUE(signals.Connect(callSignal.port, 10s, &error)) << error;
  ASSERT_TRUE(signals.Send(callsim::CallStart("agent0", "1001", "01012345678")));
  int voiceLink = ConnectTo(voice.port);
  EXPECT_GE(voiceLink, 0);
  bool started = false;
  for (auto end = std::chrono::steady_clock::now() + 20s;
       !started && std::chrono::steady_clock::now() < end;) {
    started = LogText(dir).find("Call Started - Station: 1001") != std::string::npos;
    if (!started) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(started) << LogText(dir);
  EXPECT_EQ(StatusLine(http.port, "/healthz"), "HTTP/1.1 200 OK");
  const std::string log = LogText(dir);
  // This is the system's text for a process that has run out of descriptors. Its absence shows
  // that no such failure was logged, even if the requests succeeded on a later try.
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;

  if (voiceLink >= 0) close(voiceLink);
  for (int fd : idle) close(fd);
  d.Signal(SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// SIGTERM with a call in progress: the call gets the drain time, then its bye, and the process
// ends with status 0; a second SIGTERM ends it at once, whatever is left of the drain.
TEST(CallbotdStartup, SigtermDrainsTheCallThenASecondOneEndsAtOnce) {
  // With a drain of 1 s the first row sees the drain run out. In the second, 600 s are far more
  // than a stop takes, so it is the second signal that ends the process and not the end of the
  // drain.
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
    // Stands in for the gateway's command side. It has to be started before the configuration is
    // written, because its port goes into the VGWCOMMAND element; the daemon later sends its
    // hang-up command there.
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
    // The summary can be out before the call-signal listener accepts connections, so a refused
    // attempt is repeated until 20 s have passed.
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !connected && std::chrono::steady_clock::now() < end;) {
      connected = signals.Connect(callSignal.port, 2s, &error);
      if (!connected) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(connected) << error;
    ASSERT_TRUE(signals.Send(callsim::CallStart("agent0", "1001", "01012345678")));
    // Reads the whole log again on each round, since the daemon's log writer puts lines in the
    // file a little after they are logged.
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
    // Waiting for this line also separates the two signals. Ordinary signals are not queued, so a
    // second SIGTERM sent while the first is still pending would merge with it and the daemon
    // would see only one.
    ASSERT_TRUE(logged("Stopping: new calls are refused, 1 call(s) in progress get up to " +
                       std::to_string(c.drainSec) + " s to end"))
        << LogText(dir);
    if (c.signals == 2) d.Signal(SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0);
    std::string out = d.Output();
    if (c.signals == 2) {
      // The stop never completed: only the line of the second signal is said.
      EXPECT_NE(out.find("Service Stopped - signal Terminated - at once, calls in progress cut\n"),
                std::string::npos)
          << out;
      // The newline in the searched text matters: without it the "at once" line, which begins with
      // the same words, would match too.
      EXPECT_EQ(out.find("Service Stopped - signal Terminated\n"), std::string::npos) << out;
      // The hang-up, the order of the stop lines and the bye are promised only for a stop that
      // runs to its end.
      continue;
    }
    EXPECT_NE(out.find("Service Stopped - signal Terminated\n"), std::string::npos) << out;
    // The stop lines in the order things happened: the signal, the drain, the hang-up, the HTTP
    // listener closed, and last the stop completed.
    std::string log = LogText(dir);
    EXPECT_NE(log.find("[INFO][-1]> HTTP Listen - :" + std::to_string(http.port) + "\n"),
              std::string::npos)
        << log;
    std::vector<std::string> order = {
        "[INFO][-1]> Stopping: signal Terminated received\n",
        "[INFO][-1]> Stopping: new calls are refused",
        "[INFO][000]> Stopping: the call in progress is hung up\n",
        "[INFO][-1]> Stopping: the HTTP listener on :" + std::to_string(http.port) + " is closed\n",
        "[INFO][-1]> Service Stopped - signal Terminated\n"};
    // `at` moves past each match, so the next search covers only what follows. A line that was
    // logged too early is therefore not found and fails the test, while unrelated lines in between
    // are allowed.
    std::size_t at = 0;
    for (const auto& line : order) {
      std::size_t found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << log;
      at = found + line.size();
    }
    // After the loop `at` is the end of the last expected line, so being equal to the log's size
    // means that nothing was logged after the stop completed.
    EXPECT_EQ(at, log.size()) << "the stop's line is not the last one:\n" << log;
    // The bye must be the first command the gateway receives, and it must name the agent of the
    // call.
    auto bye = gateway->Next(10s);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->command, vek::BYE_COMMAND);
    EXPECT_EQ(bye->agentName, "agent0");
    EXPECT_NE(LogText(dir).find("[INFO][000]> Stopping: the call in progress is hung up"),
              std::string::npos);
  }
}

}  // namespace

namespace {

// Collects the lines that name a position in `file`, each from the path to the end of the line,
// leaving out the verdict and the line with the error count. The search resumes at the line end,
// so a line gives one entry even if it repeats the path. A last line without a newline makes `end`
// npos, which takes the rest of the text and ends the loop.
std::vector<std::string> ProblemLines(const std::string& out, const std::string& file) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = out.find(file + ":", at)) != std::string::npos) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    if (line.find(": configuration OK") == std::string::npos &&
        line.find(" error(s), ") == std::string::npos) {
      lines.push_back(line);
    }
    at = end;
  }
  return lines;
}

TEST(CallbotdCheckConfig, EachBrokenConfigurationIsOnePreciseLineAndStatusTwo) {
  struct Case {
    const char* name;
    std::string file;
    std::string expected;  // the problem line after "FILE:"
  } cases[] = {
      {"port out of range", Config(70000),
       "3:20: ZIVAZ/HTTP attribute port: 70000 is out of range, a port is 1 to 65535 (0: none)"},
      {"address out of range",
       Config(8080, "<SERVER><CALLSIGNAL port=\"7001\" ip=\"999.1.1.1\"/></SERVER>\n"),
       "5:33: ZIVAZ/SERVER/CALLSIGNAL attribute ip: 999.1.1.1 is not an IPv4 address"},
      {"duplicate port", Config(8080, "<SERVER><CALLSIGNAL port=\"8080\"/></SERVER>\n"),
       "5:21: ZIVAZ/SERVER/CALLSIGNAL attribute port: 8080 is also the port of ZIVAZ/HTTP"},
      {"misspelt agent", "<ZIVAZ>\n<AGNET name=\"a\"/>\n<BOTFAIL action=\"END\"/></ZIVAZ>",
       "2:2: ZIVAZ/AGNET: unknown element, did you mean AGENT?"},
      {"missing agent", "<ZIVAZ>\n<BOTFAIL action=\"END\"/></ZIVAZ>", "1:2: ZIVAZ: no AGENT"},
      {"xml error", "<ZIVAZ>\n<LOG>\n</ZIVAZ>\n",
       "4:1: ZIVAZ/LOG: XML syntax error: </ZIVAZ> closes <LOG>"},
      {"empty file", "", "1:1: ZIVAZ: the file is empty"},
      {"log directory that cannot be made", Config(8080, "", true, "@HOME@/blocker/log"),
       "2:12: ZIVAZ/LOG/PATH: the log directory @HOME@/blocker/log cannot be made: "
       "@HOME@/blocker: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::TempDir dir;
    std::string file = c.file;
    if (c.name != std::string("missing agent") && c.name != std::string("misspelt agent") &&
        file.find("<BOTFAIL") == std::string::npos && !file.empty()) {
      file.insert(file.rfind("</ZIVAZ>"), "<BOTFAIL action=\"END\"/>\n");
    }
    // The temporary directory is known only at run time, so the table writes @HOME@ for it, and
    // both the file and the expected line are filled in here. The 6 is the length of that marker.
    auto home = [&](std::string text) {
      for (size_t at; (at = text.find("@HOME@")) != std::string::npos;)
        text.replace(at, 6, dir.str());
      return text;
    };
    dir.Write("blocker", "a file where the log directory should be");
    const std::string path = dir.Write("config/vekbot.xml", home(file));
    const std::string expected = home(c.expected);
    auto run =
        vektest::RunProgram(CALLBOTD_BINARY, {"--check-config"}, {"ZIVAZ_ROOT=" + dir.str()});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    auto lines = ProblemLines(run.out, path);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    // Only the beginning of the line is compared, so the table may leave off the end of a message;
    // the position in front must match exactly.
    EXPECT_EQ(lines[0].rfind(path + ":" + expected, 0), 0u) << lines[0];
    EXPECT_FALSE(fs::exists(dir.path() / "log"));  // checked, nothing made
  }
}

// The output is compared whole, so even a warning about a shipped file fails this test. The file
// is passed as an argument, and the home is an empty directory with no configuration of its own.
TEST(CallbotdCheckConfig, TheShippedConfigurationsAreClean) {
  vektest::TempDir dir;
  for (const char* file :
       {VEK_SOURCE_DIR "/config/vekbot.xml", VEK_SOURCE_DIR "/demo/config/vekbot.xml"}) {
    SCOPED_TRACE(file);
    auto run =
        vektest::RunProgram(CALLBOTD_BINARY, {"--check-config", file}, {"ZIVAZ_ROOT=" + dir.str()});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, std::string(file) + ": configuration OK\n");
  }
}

// The check reports this with status 2 and on standard error, whereas a normal start without a
// home ends with status 0.
TEST(CallbotdCheckConfig, WithoutFileOrHomeItSaysWhatIsMissing) {
  auto run = vektest::RunProgram(CALLBOTD_BINARY, {"--check-config"}, {"PATH=/usr/bin"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("ZIVAZ_ROOT is not set"), std::string::npos) << run.err;
}

// Start-up keeps its fixed lines and exit status, and says beside them where the problem is.
TEST(CallbotdStartup, WrapAroundsAndSyntaxErrorsEndStartUpWithThePreciseLine) {
  // Each row expects two texts from one run: the fixed catalogue line and the line with the
  // position. No BOTFAIL is added here, so the XML error that the check above reports at 4:1 is at
  // 3:1 in this file.
  struct Case {
    const char* name;
    std::string file;
    std::string fixed;  // the catalogue's line
    std::string precise;
  } cases[] = {
      {"port out of range", Config(70000),
       " vekerror.PrintWithCaller] Code: 1002, Message: vekconfig: Config File Unmarshal Error\n",
       "/config/vekbot.xml:3:20: ZIVAZ/HTTP attribute port: 70000 is out of range"},
      {"address out of range",
       Config(8080, "<SERVER><VOICE ip=\"999.1.1.1\" port=\"7002\"/></SERVER>"),
       "Code: 1002, Message: vekconfig: Config File Unmarshal Error",
       "/config/vekbot.xml:5:16: ZIVAZ/SERVER/VOICE attribute ip: 999.1.1.1 is not an IPv4"},
      {"xml error", "<ZIVAZ>\n<LOG>\n</ZIVAZ>\n",
       "Code: 1002, Message: vekconfig: Config File Unmarshal Error",
       "/config/vekbot.xml:3:1: ZIVAZ/LOG: XML syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::TempDir dir;
    dir.Write("config/vekbot.xml", c.file);
    Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
    EXPECT_EQ(d.WaitExit(), 0);
    EXPECT_NE(d.Output().find(c.fixed), std::string::npos) << d.Output();
    EXPECT_NE(d.Output().find(dir.str() + c.precise), std::string::npos) << d.Output();
    EXPECT_FALSE(fs::exists(dir.path() / "log"));  // gave up before the log
  }
}

TEST(CallbotdStartup, WithoutHomeItNamesTheVariable) {
  vektest::TempDir dir;
  Daemon d(dir, {"PATH=/usr/bin"});
  EXPECT_EQ(d.WaitExit(), 0);
  EXPECT_NE(d.Output().find("ZIVAZ_ROOT is not set"), std::string::npos) << d.Output();
}

}  // namespace

namespace {

// systemd's end of Type=notify: a datagram socket named by NOTIFY_SOCKET.
class NotifySocket {
 public:
  // The socket is bound in the constructor, so it must be made before the daemon starts. Messages
  // sent from then on queue in the kernel until Next reads them, and none is lost if the test is
  // slow. The path has to fit in sun_path.
  explicit NotifySocket(const vektest::TempDir& dir) : path_(dir.File("notify")) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() { close(fd_); }
  std::string Env() const { return "NOTIFY_SOCKET=" + path_; }
  // The next message, or "" when none comes within `limit`.
  std::string Next(std::chrono::milliseconds limit = 20s) {
    // A time-out and a poll error both give the empty string. Each datagram is read whole by one
    // recv, so messages never run together; up to 511 bytes of it are kept.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return "";
    char buf[512] = {};
    ssize_t n = recv(fd_, buf, sizeof buf - 1, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// READY=1 must come after all three listeners are up, so the connections below are tried once
// each, without the retry loop that other tests need. Reading STOPPING=1 as the very next message
// also shows that nothing else was sent in between.
TEST(CallbotdStartup, TellsSystemdItIsReadyOnceEveryListenerIsUp) {
  vektest::TempDir dir;
  NotifySocket notify(dir);
  vektest::ReservedPort http, cs, voice;
  dir.Write(
      "config/vekbot.xml",
      Config(http.port, "<SERVER><CALLSIGNAL port=\"" + std::to_string(cs.port) +
                            "\"/><VOICE port=\"" + std::to_string(voice.port) + "\"/></SERVER>\n"));
  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str(), notify.Env()});
  EXPECT_EQ(notify.Next(), "READY=1");
  // Every listener answers by then.
  for (int port : {http.port, cs.port, voice.port}) {
    vektest::LoopbackClient client;
    std::string why;
    EXPECT_TRUE(client.Connect(port, 5s, &why)) << port << ": " << why;
  }
  d.Signal(SIGTERM);
  EXPECT_EQ(notify.Next(), "STOPPING=1");
  EXPECT_EQ(d.WaitExit(), 0);
}

TEST(CallbotdStartup, AGatewayListenerThatCannotBeBoundEndsStartUpWithStatusOne) {
  struct Case {
    const char* name;
    bool taken;  // else the two gateway ports are equal
  } cases[] = {{"port taken", true}, {"voice port equal to the call-signal port", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::TempDir dir;
    NotifySocket notify(dir);
    vektest::ReservedPort http, cs, voice;
    // Optional because only the first row needs a listener on the port. In the second row the
    // daemon gets in its own way: the call-signal listener already holds the port that the voice
    // listener asks for.
    std::optional<vektest::LoopbackPeer> blocker;
    int voicePort = voice.port;
    if (c.taken) {
      blocker.emplace();
      voicePort = blocker->port();
    } else {
      voicePort = cs.port;
    }
    dir.Write("config/vekbot.xml",
              Config(http.port, "<SERVER><CALLSIGNAL port=\"" + std::to_string(cs.port) +
                                    "\"/><VOICE port=\"" + std::to_string(voicePort) +
                                    "\"/></SERVER>\n"));
    Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str(), notify.Env()});
    EXPECT_EQ(d.WaitExit(), 1);
    std::string out = d.Output();
    EXPECT_NE(out.find("Gateway listener failed - listen tcp 0.0.0.0:" + std::to_string(voicePort)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" main.main] Code: 4001, Message: veknet: Listen Error\n"),
              std::string::npos)
        << out;
    // The daemon has already exited, so a message it had sent would be waiting in the socket, and
    // 100 ms are enough to see that there is none.
    EXPECT_EQ(notify.Next(100ms), "");  // never said ready
  }
}

// The fixed catalogue line and the line giving the path and cause must both appear, and the daemon
// goes on running: a missing log directory is reported but does not end start-up.
TEST(CallbotdStartup, ALogDirectoryThatCannotBeMadeIsNamedWithTheCause) {
  vektest::TempDir dir;
  dir.Write("cwd/blocker", "a file where the log directory should be");
  vektest::ReservedPort http;
  const std::string logDir = dir.str() + "/cwd/blocker/log";
  dir.Write("config/vekbot.xml", Config(http.port, "", false, logDir));
  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
  ASSERT_TRUE(d.WaitOutput("Speech Engines : ")) << d.Output();
  std::string out = d.Output();
  EXPECT_NE(out.find("Code: 5, Message: Make Dir Error\n"), std::string::npos) << out;  // kept
  EXPECT_NE(out.find("Log directory " + logDir + " cannot be made: Not a directory"),
            std::string::npos)
      << out;
  d.Signal(SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0);
}

// What a caller hears when the bot is down is worth a warning when nothing is configured.
TEST(CallbotdStartup, WarnsWhenNoBotFailIsConfigured) {
  for (bool botFail : {false, true}) {
    SCOPED_TRACE(botFail ? "with BOTFAIL" : "without BOTFAIL");
    vektest::TempDir dir;
    vektest::ReservedPort http;
    dir.Write("config/vekbot.xml", Config(http.port, botFail ? "<BOTFAIL action=\"END\"/>" : ""));
    Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str()});
    ASSERT_TRUE(d.WaitOutput("Speech Engines : ")) << d.Output();
    std::string log;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end;) {
      log = LogText(dir);
      if (log.find("Service Started") != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    // The position 1:2 is that of the root element, since an element that is absent has no
    // position of its own.
    const std::string warning = "[WARN][-1]> Configuration: " + dir.str() +
                                "/config/vekbot.xml:1:2: ZIVAZ/BOTFAIL: warning: none: when the "
                                "bot cannot be reached the caller hears nothing";
    // Comparing the two truth values checks both directions at once: the warning must be there
    // without BOTFAIL and must not be there with it.
    EXPECT_EQ(log.find(warning) != std::string::npos, !botFail) << log;
    d.Signal(SIGTERM);
    EXPECT_EQ(d.WaitExit(), 0);
  }
}

// SIGHUP: the log file is reopened (one moved away is let go), the level and the bot address of
// new calls change at once, and what needs a restart is said.
TEST(CallbotdStartup, SighupReopensTheLogAndReloadsWhatCanChange) {
  vektest::TempDir dir;
  vektest::ReservedPort http;
  // Varies just the three settings the test is about: the level and the bot port, which can change
  // while the daemon runs, and the HTTP port, which cannot.
  auto config = [&](const std::string& level, int httpPort, int botPort) {
    std::string text = Config(httpPort, "<BOTFAIL action=\"END\"/>", true, "log", level);
    const std::string agent = "<AGENT name=\"agent0\" action=\"voicegateway\"/>";
    text.replace(text.find(agent), agent.size(),
                 "<AGENT name=\"agent0\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"" +
                     std::to_string(botPort) + "\" url2=\"/process\"/></AGENT>");
    return text;
  };
  dir.Write("config/vekbot.xml", config("INFO", http.port, 8090));
  NotifySocket notify(dir);
  Daemon d(dir, {"ZIVAZ_ROOT=" + dir.str(), notify.Env()});
  // Until a program handles SIGHUP, the signal's default action ends the process, so sending it
  // earlier could kill the daemon instead of reloading it.
  ASSERT_EQ(notify.Next(), "READY=1") << d.Output();  // serving: a SIGHUP is taken from here on
  std::string log;
  // Leaves the last text it read in `log`, and the expectations after the reload check that copy.
  // Those lines therefore have to be written no later than the one waited for.
  auto waitLog = [&](const std::string& text) {
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end;) {
      if (fs::exists(dir.path() / "log")) log = LogText(dir);
      if (log.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(waitLog("[INFO][000]> Session [0] READY"));
  // logrotate moves the file away; the daemon must let go of it.
  fs::create_directories(dir.path() / "rotated");
  // Renaming does not disturb a process that has the file open: it would go on writing to the
  // moved file. LogText reads only the log directory, so any line found from here on proves that a
  // new file was opened there.
  for (const auto& e : fs::directory_iterator(dir.path() / "log"))
    fs::rename(e.path(), dir.path() / "rotated" / e.path().filename());
  // All three settings change in one reload. The new HTTP port is only announced as needing a
  // restart, while the level and the bot address must be reported as changed.
  dir.Write("config/vekbot.xml", config("DEBUG2", http.port + 1, 8091));
  d.Signal(SIGHUP);
  ASSERT_TRUE(waitLog("SIGHUP: HTTP: true :" + std::to_string(http.port) +
                      " testing=true -> true :" + std::to_string(http.port + 1) +
                      " testing=true takes effect after a restart"))
      << log;
  EXPECT_NE(log.find("[INFO][-1]> SIGHUP: log reopened, reading " + dir.str() +
                     "/config/vekbot.xml again"),
            std::string::npos)
      << log;  // in the new file
  EXPECT_NE(log.find("[INFO][-1]> SIGHUP: log level INFO -> DEBUG2"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO][000]> SIGHUP: agent [agent0] bot 127.0.0.1:8090/process -> "
                     "127.0.0.1:8091/process for new calls"),
            std::string::npos)
      << log;
  // A reload must not end the process, so running into the 100 ms limit is the expected outcome.
  EXPECT_EQ(d.WaitExit(100ms), -1);  // still serving
  d.Signal(SIGTERM);
  EXPECT_EQ(d.WaitExit(), 0);
}

}  // namespace
