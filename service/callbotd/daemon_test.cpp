// The whole daemon run in-process, as main runs it: configuration in a temporary home, real
// listeners on free ports, calls from the gateway simulator's records on real sockets, and the
// gateway's command port. A stop here is what the signal task asks on SIGTERM.
#include "callbotd/daemon.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "command_receiver.h"
#include "eventually.h"
#include "gateway_records.h"
#include "loopback_client.h"
#include "recorddata/responsecs.h"
#include "refusing_port.h"
#include "tempdir.h"
#include "vekhttp/readiness.h"
#include "vekloop/event_loop.h"
#include "veksessionmanager/veksessionmanager.h"

namespace {

using vektest::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One home for every run of this process: the process log is made by the first run and stays
// in its directory.
vektest::TempDir& Home() {
  static auto* home = new vektest::TempDir();
  return *home;
}

std::string LogText() {
  vek::Log().Flush();
  std::string text;
  for (const auto& e : fs::directory_iterator(Home().path() / "log"))
    text += vektest::ReadWholeFile(e.path());
  return text;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::size_t Entries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}
std::size_t Threads() { return Entries("/proc/self/task"); }
std::size_t OpenDescriptors() { return Entries("/proc/self/fd"); }
std::string DescribeDescriptors() {
  std::string out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    out += e.path().filename().string() + "->" + fs::read_symlink(e.path(), ec).string() + " ";
  }
  return out;
}

// The service with two "voicegateway" agents whose bot refuses connections: a call, once
// started, stays in progress until the gateway ends it or the service hangs up.
class DaemonRun {
 public:
  DaemonRun(int drainSec, uint16_t commandPort, int botPort, const std::string& httpAttrs = "") {
    Home().Write("config/vekbot.xml",
                 "<ZIVAZ version=\"1\"><LOG><PATH>log</PATH><LEVEL>DEBUG2</LEVEL>"
                 "<OUTPUT>FILE</OUTPUT></LOG>"
                 "<SERVER channels=\"2\" drain=\"" +
                     std::to_string(drainSec) +
                     "\"><CALLSIGNAL port=\"0\" ip=\"127.0.0.1\"/>"
                     "<VOICE port=\"0\" ip=\"127.0.0.1\"/></SERVER>"
                     "<VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
                     "<HTTP value=\"true\" port=\"0\"" +
                     httpAttrs +
                     "/><STT name=\"TEST\"/><TTS name=\"NONE\"/>"
                     "<VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
                     std::to_string(commandPort) + "\"/>" + Agent("agent0", botPort) +
                     Agent("agent1", botPort) + "</ZIVAZ>");
    env_ = "ZIVAZ_ROOT=" + Home().str();
    vek::ExecOptions options;
    options.stop = &stop_;
    options.zeroPortPicksFree = true;
    options.redirectStandardError = false;
    options.started = [this](const vek::VekExec& exec) {
      ports_.set_value({exec.CallSignalPort(), exec.VoicePort(), exec.HttpPort()});
    };
    auto ports = ports_.get_future();
    runner_ = std::thread([this, options] {
      char* env[] = {env_.data(), nullptr};
      status_ = vek::RunDaemon(env, options);
    });
    if (ports.wait_for(20s) == std::future_status::ready) {
      auto got = ports.get();
      csPort = got[0];
      voicePort = got[1];
      httpPort = got[2];
    }
  }
  ~DaemonRun() { Stop(); }

  // Asks the stop (as SIGTERM does) and waits for the run to end. Returns its exit status.
  int Stop() {
    stop_.Request();
    if (runner_.joinable()) runner_.join();
    return status_;
  }
  void RequestStop() { stop_.Request(); }
  bool Ended() const { return !runner_.joinable(); }
  int Join() {
    runner_.join();
    return status_;
  }

  int csPort = 0;
  int voicePort = 0;
  int httpPort = 0;

 private:
  static std::string Agent(const std::string& name, int botPort) {
    return "<AGENT name=\"" + name + "\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"" +
           std::to_string(botPort) + "\" url2=\"/process\"/></AGENT>";
  }

  std::string env_;
  vek::ServiceStop stop_;
  std::promise<std::array<int, 3>> ports_;
  std::thread runner_;
  int status_ = -1;
};

// The gateway's side of one call: its call-signal link and its voice connection.
class GatewayCall {
 public:
  GatewayCall(const DaemonRun& run, std::string agent, std::string station)
      : agent_(std::move(agent)), station_(std::move(station)) {
    std::string error;
    EXPECT_TRUE(signals_.Connect(run.csPort, 2s, &error)) << error;
    EXPECT_TRUE(voice_.Connect(run.voicePort, 2s, &error)) << error;
  }
  void Start() {
    EXPECT_TRUE(signals_.Send(callsim::CallStart(agent_, station_, "01012345678")));
    callsim::VoicePacketFields fields;
    fields.station = static_cast<uint32_t>(std::stoul(station_));
    auto quiet = callsim::ConstantPayload(0);
    for (uint32_t seq = 0; seq < 5; ++seq) {
      fields.seq = seq;
      EXPECT_TRUE(voice_.Send(callsim::BuildVoicePacket(fields, quiet)));
    }
  }
  void End() { EXPECT_TRUE(signals_.Send(callsim::CallEnd(agent_, station_))); }

 private:
  const std::string agent_;
  const std::string station_;
  vektest::LoopbackClient signals_;
  vektest::LoopbackClient voice_;
};

bool InCall(int session) {
  const vek::VekSession* s = vek::GetSession(session);
  return s != nullptr && s->IsInCall();
}

// Started and stopped again and again, with a call cut by each stop, the daemon leaves no thread
// and no descriptor behind (the sanitizer builds check the memory at exit).
TEST(DaemonInProcess, StartsAndStopsRepeatedlyLeavingNothingBehind) {
  vektest::RefusingPort bot;
  auto gateway = callsim::CommandReceiver::Start();
  ASSERT_TRUE(gateway);
  // The lanes of the call event loop live for the whole process and each makes its poller on
  // first use; the calls of the runs go to the lanes in turn, so every lane is used once first.
  vek::EventLoop& loop = vek::CallEventLoop();
  for (std::size_t lane = 0; lane < loop.Lanes(); ++lane) {
    auto timer = vek::LoopTimer::Start(loop, lane, 0ms, [] {});
    ASSERT_TRUE(Eventually([&] { return timer->Done(); }));
  }
  std::size_t threads = 0, descriptors = 0;
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    {
      DaemonRun daemon(0, gateway->Port(), bot.port);
      ASSERT_NE(daemon.csPort, 0);
      ASSERT_NE(daemon.voicePort, 0);
      ASSERT_NE(daemon.httpPort, 0);
      const std::size_t turns = Count(LogText(), "[ERROR][000]> ClientDo error - ");
      GatewayCall call(daemon, "agent0", "1001");
      call.Start();
      ASSERT_TRUE(Eventually([] { return InCall(0); }));
      // The call's first bot turn has run (and failed: the bot refuses), so the bot client's
      // process-wide parts exist from the first run on.
      ASSERT_TRUE(
          Eventually([&] { return Count(LogText(), "[ERROR][000]> ClientDo error - ") > turns; }));
      EXPECT_EQ(daemon.Stop(), 0);
      EXPECT_EQ(vek::GetSessions(), nullptr);  // the pool went with the run
      // Drain 0: the call in progress is hung up at once.
      auto bye = gateway->Next(10s);
      ASSERT_TRUE(bye);
      EXPECT_EQ(bye->command, vek::BYE_COMMAND);
      EXPECT_EQ(bye->agentName, "agent0");
    }
    // The first run makes what lives for the whole process (the log, the call event loop, the
    // bot client's handles); from then on every run ends where it began.
    if (run == 0) {
      threads = Threads();
      descriptors = OpenDescriptors();
      continue;
    }
    // (At most: the first count may still hold a connection task of the test's gateway.)
    EXPECT_TRUE(Eventually([&] { return Threads() <= threads; }))
        << Threads() << " threads, " << threads << " before";
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= descriptors; }))
        << OpenDescriptors() << " descriptors, " << descriptors
        << " before: " << DescribeDescriptors();
  }
  EXPECT_NE(LogText().find("[INFO][000]> Stopping: the call in progress is hung up"),
            std::string::npos);
}

// On a stop, /readyz turns "stopping" and call starts are refused at once, while the call in
// progress gets the drain time: when the gateway ends it meanwhile, the run ends without a bye;
// when it does not, it is hung up once the drain time is over.
TEST(DaemonInProcess, StopDrainsTheCallsInProgress) {
  struct Case {
    const char* name;
    bool gatewayEndsTheCall;
    int drainSec;
  } cases[] = {{"ended by the gateway", true, 600}, {"hung up after the drain", false, 2}};
  vektest::RefusingPort bot;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gateway = callsim::CommandReceiver::Start();
    ASSERT_TRUE(gateway);
    DaemonRun daemon(c.drainSec, gateway->Port(), bot.port);
    GatewayCall first(daemon, "agent0", "1001");
    first.Start();
    ASSERT_TRUE(Eventually([] { return InCall(0); }));

    daemon.RequestStop();
    ASSERT_TRUE(Eventually([] { return vek::ServiceReadiness().Reason() == "stopping"; }));
    ASSERT_TRUE(Eventually([] {
      return LogText().find("Stopping: new calls are refused, 1 call(s) in progress get up to") !=
             std::string::npos;
    }));
    GatewayCall late(daemon, "agent1", "1002");
    late.Start();
    ASSERT_TRUE(Eventually([] {
      return LogText().find("Call start for agent [agent1] refused: the service is stopping") !=
             std::string::npos;
    }));
    // (The pool is not looked at any more: the run may end, and free it, at any moment now.)
    EXPECT_EQ(LogText().find("Call Started - Station: 1002"), std::string::npos);

    if (c.gatewayEndsTheCall) first.End();
    EXPECT_EQ(daemon.Join(), 0);
    auto command = gateway->Next(c.gatewayEndsTheCall ? 500ms : 10s);
    if (c.gatewayEndsTheCall) {
      EXPECT_FALSE(command) << "a bye for a call the gateway had ended";
    } else {
      ASSERT_TRUE(command);
      EXPECT_EQ(command->command, vek::BYE_COMMAND);
      EXPECT_EQ(command->agentName, "agent0");
    }
  }
}

// Calls still up once the drain is over are all hung up, each with its own bye (they go out side
// by side, so a gateway slow to answer one holds up none of the others).
TEST(DaemonInProcess, EveryCallStillUpAfterTheDrainGetsItsBye) {
  vektest::RefusingPort bot;
  auto gateway = callsim::CommandReceiver::Start();
  ASSERT_TRUE(gateway);
  DaemonRun daemon(0, gateway->Port(), bot.port);  // drain 0: hung up at once
  GatewayCall first(daemon, "agent0", "1001");
  GatewayCall second(daemon, "agent1", "1002");
  first.Start();
  second.Start();
  ASSERT_TRUE(Eventually([] { return InCall(0) && InCall(1); }));
  daemon.RequestStop();
  EXPECT_EQ(daemon.Join(), 0);
  std::multiset<std::string> byes;
  for (int i = 0; i < 2; ++i) {
    auto command = gateway->Next(10s);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command, vek::BYE_COMMAND);
    byes.insert(command->agentName);
  }
  EXPECT_EQ(byes, (std::multiset<std::string>{"agent0", "agent1"}));
  EXPECT_NE(LogText().find("Stopping: 2 call(s) ended"), std::string::npos);
}

// With HTTP readyNeedsBot, /readyz says "bot unreachable" once a call's request to the bot got
// no answer; the gauge and the dropped-turn counter show it without any probing of their own.
TEST(DaemonInProcess, ReadinessCanRequireTheBot) {
  vektest::RefusingPort bot;
  auto gateway = callsim::CommandReceiver::Start();
  ASSERT_TRUE(gateway);
  const uint64_t dropped = vek::metrics::Metrics().turnsDropped.For("bot_failed").Value();
  DaemonRun daemon(0, gateway->Port(), bot.port, " readyNeedsBot=\"true\"");
  ASSERT_TRUE(Eventually([] { return vek::ServiceReadiness().Reason().empty(); }));
  GatewayCall call(daemon, "agent0", "1001");
  call.Start();
  ASSERT_TRUE(Eventually([] { return vek::ServiceReadiness().Reason() == "bot unreachable"; }));
  EXPECT_EQ(vek::metrics::Metrics().botReachable.state.Value(), 0);
  EXPECT_TRUE(Eventually(
      [&] { return vek::metrics::Metrics().turnsDropped.For("bot_failed").Value() > dropped; }));
  call.End();
  EXPECT_EQ(daemon.Stop(), 0);
}

// The status line's code of one HTTP request to `ip`:`port`, or 0 when no connection is made.
int HttpStatus(const char* ip, int port, const std::string& method, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &addr.sin_addr);
  int code = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = method + " " + path +
                      " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[64] = {};
    if (recv(fd, buf, sizeof buf - 1, MSG_WAITALL) >= 12) code = std::atoi(buf + 9);
  }
  close(fd);
  return code;
}

// HTTP bind takes one address instead of every interface; HTTP testing="false" leaves the test
// endpoints and the scenario bot out, while the operator's endpoints still answer.
TEST(DaemonInProcess, HttpBindAddressAndTestingOff) {
  vektest::RefusingPort bot;
  auto gateway = callsim::CommandReceiver::Start();
  ASSERT_TRUE(gateway);
  {
    DaemonRun daemon(0, gateway->Port(), bot.port, " bind=\"127.0.0.2\" testing=\"false\"");
    ASSERT_GT(daemon.httpPort, 0);
    EXPECT_EQ(HttpStatus("127.0.0.2", daemon.httpPort, "GET", "/healthz"), 200);
    EXPECT_EQ(HttpStatus("127.0.0.1", daemon.httpPort, "GET", "/healthz"), 0);  // not bound there
    EXPECT_EQ(HttpStatus("127.0.0.2", daemon.httpPort, "POST", "/platform/api/call/process"), 404);
    EXPECT_EQ(HttpStatus("127.0.0.2", daemon.httpPort, "GET", "/tts/1"), 404);
    EXPECT_EQ(daemon.Stop(), 0);
  }
  {
    DaemonRun daemon(0, gateway->Port(), bot.port);  // as before: the scenario bot answers
    ASSERT_GT(daemon.httpPort, 0);
    EXPECT_NE(HttpStatus("127.0.0.1", daemon.httpPort, "POST", "/platform/api/call/process"), 404);
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

}  // namespace
