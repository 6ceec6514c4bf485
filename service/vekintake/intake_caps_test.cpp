// The intake's limits against real sockets on loopback: connection caps per listener with one
// warning per burst of refusals, the waits that free a slot, descriptors running out, and the
// threads idle voice connections (do not) cost.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <dirent.h>

#include <fstream>
#include <string>

#include "vekintake/descriptor_budget.h"
#include "vekintake/test_support/intake_test_support.h"
#include "vekmetrics/vekmetrics.h"
#include "veknet/veknet.h"

namespace vek {
namespace {

using namespace intaketest;

class IntakeCapsTest : public IntakeTest {
 protected:
  void TearDown() override {
    IntakeTest::TearDown();
    if (savedLimit) ::setrlimit(RLIMIT_NOFILE, &*savedLimit);
  }

  // Lowers this process's descriptor limit until the test ends.
  void SetDescriptorLimit(rlim_t soft, rlim_t hard) {
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    if (!savedLimit) savedLimit = now;
    rlimit lower{soft, hard};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);
  }

  // Opens `n` connections to `port` that send nothing, then one more, which must be refused:
  // connections are accepted in order, so by then all `n` hold their slots.
  std::vector<std::unique_ptr<GatewayConn>> FillCap(int port, int n) {
    std::vector<std::unique_ptr<GatewayConn>> conns;
    for (int i = 0; i < n; ++i) conns.push_back(std::make_unique<GatewayConn>(port));
    GatewayConn over(port);
    EXPECT_TRUE(over.ClosedByPeer());
    return conns;
  }

  // The same on the call-signal port with gateway links: each has sent a valid record (for an
  // agent nobody serves), so none of them gives way to a new connection.
  std::vector<std::unique_ptr<GatewayConn>> FillCallSignalCap(int n) {
    std::vector<std::unique_ptr<GatewayConn>> conns;
    for (int i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<GatewayConn>(intake->CallSignalPort()));
      const std::string agent = "gateway" + std::to_string(i);
      conns.back()->Send(callsim::Dtmf(agent, "1001", '1'));
      EXPECT_TRUE(WaitForLog("Call signal for unknown agent [" + agent + "] dropped"));
    }
    GatewayConn over(intake->CallSignalPort());
    EXPECT_TRUE(over.ClosedByPeer());
    return conns;
  }

  // A call on session 0 (agent "agent1", station 1001) whose voice arrives on a new connection:
  // true when the connection was taken and its packet reached the call.
  bool VoiceReachesANewCall(GatewayConn& cs, uint32_t seq) {
    cs.Send(callsim::CallStart("agent1", "1001", "1"));
    if (!NextSignal(0)) return false;
    auto neter = Voice(0);
    GatewayConn voice(intake->VoicePort());
    voice.Send(Packet(1001, seq));
    ReadResult r = ReadVoice(*neter, VOICE_DATA_LEN);
    return r.err == nullptr && SeqOf(r.data) == seq;
  }

  std::optional<rlimit> savedLimit;
};

// Each listener: beyond its cap a connection is accepted and closed at once; a burst of refusals
// logs one WARN; the burst ends when a connection is taken under the cap again (one line with the
// count); the next refusal starts a new burst. Every refusal is counted in the metrics.
TEST_F(IntakeCapsTest, RefusesBeyondTheCapWithOneWarningPerBurst) {
  struct Case {
    const char* listener;
    const char* label;  // of callbotd_gateway_connections_refused_total
    bool voice;
    const char* warning;
    const char* summary;
    const char* freed;  // what the log shows once a closed idle connection freed its slot
  };
  // (Call-signal links that never sent a valid record give way to new ones: see below.)
  const Case cases[] = {
      {"voice", "voice", true,
       "[WARN][-1]> Voice connections at the cap of 2 (SERVER/VOICE maxconn): new connections "
       "are refused",
       "[INFO][-1]> Voice connections: 3 refused at the cap of 2",
       "Voice link closed before its first packet - "},
      {"call signal", "callsignal", false,
       "[WARN][-1]> Call signal connections at the cap of 2 (SERVER/CALLSIGNAL maxconn): new "
       "connections are refused",
       "[INFO][-1]> Call signal connections: 3 refused at the cap of 2",
       "Call signal link closed - "},
  };
  MakeSessions({{"agent1", "voicegateway"}});
  config.Server.VoiceConfig.MaxConn = 2;
  config.Server.CSConfig.MaxConn = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listener);
    Start();
    const metrics::Counter& refused = metrics::Metrics().gatewayConnectionsRefused.For(c.label);
    const auto before = refused.Value();
    const int port = c.voice ? intake->VoicePort() : intake->CallSignalPort();
    auto idle = c.voice ? FillCap(port, 2) : FillCallSignalCap(2);
    for (int i = 0; i < 2; ++i) {
      GatewayConn over(port);
      EXPECT_TRUE(over.ClosedByPeer());
    }
    EXPECT_EQ(Count(log.Text(), c.warning), 1u);
    EXPECT_EQ(Count(log.Text(), c.summary), 0u);

    idle.front()->Close();  // the gateway lets one go
    ASSERT_TRUE(WaitForLog(c.freed));
    GatewayConn taken(port);
    EXPECT_TRUE(WaitForLog(c.summary));  // logged as the new connection is taken
    if (!c.voice) {  // a gateway link: it sends a record, and so never gives way
      taken.Send(callsim::Dtmf("taken", "1001", '1'));
      EXPECT_TRUE(WaitForLog("Call signal for unknown agent [taken] dropped"));
    }

    GatewayConn over(port);  // at the cap again: a new burst
    EXPECT_TRUE(over.ClosedByPeer());
    EXPECT_EQ(Count(log.Text(), c.warning), 2u);
    EXPECT_EQ(refused.Value() - before, 4u);  // the first burst (FillCap's probe too), then one
    intake->Stop();
  }
}

// Connections that hold the call-signal port without ever sending a valid record cannot lock the
// gateway out: at the cap, the oldest of them is closed to make room for the new connection, and
// a gateway link that has sent a record is never cut however long it is quiet. Only when every link
// has sent one are new connections refused.
TEST_F(IntakeCapsTest, AtTheCallSignalCapTheOldestSilentLinkMakesRoom) {
  MakeSessions({{"agent1", "voicegateway"}});
  config.Server.CSConfig.MaxConn = 3;
  Start();
  const int port = intake->CallSignalPort();
  const auto cut0 = metrics::Metrics().callSignalSilentLinksCut.Value();
  const auto refused0 = metrics::Metrics().gatewayConnectionsRefused.For("callsignal").Value();
  GatewayConn gateway(port);
  gateway.Send(callsim::CallStart("agent1", "1001", "1"));
  ASSERT_TRUE(NextSignal(0));

  // Far more silent connections than the cap, one after another (a half record is no record).
  std::vector<std::unique_ptr<GatewayConn>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<GatewayConn>(port));
    if (i % 2 == 1 && i < 18) {
      const auto record = callsim::CallStart("agent1", "1002", "2");
      silent.back()->Send(std::span(record).subspan(0, 40));
    }
    if (i >= 2) {
      // The cap holds the gateway's link and two others: the oldest silent one gives way.
      EXPECT_TRUE(silent[static_cast<std::size_t>(i - 2)]->ClosedByPeer()) << i;
    }
  }
  EXPECT_TRUE(WaitForLog("[WARN][-1]> Call signal link closed - no valid record in "));
  EXPECT_NE(log.Text().find(" ms: it makes room for a new connection at the cap of 3 "
                            "(SERVER/CALLSIGNAL maxconn)"),
            std::string::npos);
  EXPECT_EQ(metrics::Metrics().callSignalSilentLinksCut.Value() - cut0, 18u);
  EXPECT_EQ(metrics::Metrics().gatewayConnectionsRefused.For("callsignal").Value(), refused0);

  // The gateway's link still carries its calls, and so does the newest connection.
  gateway.Send(callsim::CallEnd("agent1", "1001"));
  auto end = NextSignal(0);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->EventType, "E");
  silent.back()->Send(callsim::Dtmf("latecomer", "1001", '1'));
  EXPECT_TRUE(WaitForLog("Call signal for unknown agent [latecomer] dropped"));

  // One link left that never sent a record: it gives way to the next connection; then every link
  // has sent one, and a new connection is refused.
  GatewayConn third(port);
  EXPECT_TRUE(silent[18]->ClosedByPeer());
  third.Send(callsim::Dtmf("third", "1001", '1'));
  EXPECT_TRUE(WaitForLog("Call signal for unknown agent [third] dropped"));
  GatewayConn over(port);
  EXPECT_TRUE(over.ClosedByPeer());
  EXPECT_EQ(metrics::Metrics().gatewayConnectionsRefused.For("callsignal").Value() - refused0, 1u);
  EXPECT_EQ(metrics::Metrics().callSignalSilentLinksCut.Value() - cut0, 19u);
}

// A burst also ends when no refusal comes for the quiet interval, though the cap is still full.
TEST_F(IntakeCapsTest, ABurstEndsAfterAQuietInterval) {
  MakeSessions({{"agent1", "voicegateway"}});
  config.Server.VoiceConfig.MaxConn = 1;
  IntakeOptions options;
  options.refusalQuiet = 100ms;
  Start(options);
  auto idle = FillCap(intake->VoicePort(), 1);
  EXPECT_TRUE(WaitForLog("[INFO][-1]> Voice connections: 1 refused at the cap of 1"));
  GatewayConn over(intake->VoicePort());
  EXPECT_TRUE(over.ClosedByPeer());
  EXPECT_EQ(Count(log.Text(), "[WARN][-1]> Voice connections at the cap of 1"), 2u);
}

// A voice connection keeps its slot for the life of its call and frees it when the call ends.
TEST_F(IntakeCapsTest, AVoiceSlotIsFreedWhenItsCallEnds) {
  MakeSessions({{"agent1", "voicegateway"}});
  config.Server.VoiceConfig.MaxConn = 1;
  Start();
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "1001", "1"));
  ASSERT_TRUE(NextSignal(0));
  GatewayConn voice(intake->VoicePort());
  voice.Send(Packet(1001, 1));
  ASSERT_EQ(ReadVoice(*Voice(0), VOICE_DATA_LEN).err, nullptr);

  GatewayConn over(intake->VoicePort());  // the call's connection holds the only slot
  EXPECT_TRUE(over.ClosedByPeer());

  cs.Send(callsim::CallEnd("agent1", "1001"));
  ASSERT_TRUE(NextSignal(0));
  ASSERT_TRUE(voice.ClosedByPeer());
  EXPECT_TRUE(VoiceReachesANewCall(cs, 2));
}

// A connection that never sends its first packet is closed after the voice idle time and frees
// its slot; a call-signal link stuck in the middle of a record is closed after the record wait,
// while a link that is merely quiet between records stays.
TEST_F(IntakeCapsTest, SilentConnectionsAreClosedButAQuietCallSignalLinkIsNot) {
  MakeSessions({{"agent1", "voicegateway"}});
  config.Server.VoiceConfig.MaxConn = 1;
  IntakeOptions options;
  options.voiceIdle = 200ms;
  options.callSignalRecordWait = 200ms;
  Start(options);
  GatewayConn quiet(intake->CallSignalPort());  // opened first, silent throughout

  GatewayConn silent(intake->VoicePort());
  EXPECT_TRUE(silent.ClosedByPeer());
  EXPECT_TRUE(WaitForLog("Voice link closed before its first packet - read tcp "));
  EXPECT_NE(log.Text().find("i/o timeout"), std::string::npos);

  GatewayConn split(intake->CallSignalPort());
  const auto record = callsim::CallStart("agent1", "1001", "1");
  split.Send(std::span(record).subspan(0, 40));  // a record in two pieces is one record
  split.Send(std::span(record).subspan(40));
  ASSERT_TRUE(NextSignal(0));
  split.Send(std::span(record).subspan(0, 40));  // then half a record and nothing more
  EXPECT_TRUE(split.ClosedByPeer());
  EXPECT_TRUE(
      WaitForLog("[WARN][-1]> Call signal link closed - 40 of a record's 81 bytes, then "
                 "nothing for 200 ms"));
  EXPECT_TRUE(QueueEmpty(0));

  // The quiet link has been silent longer than both waits and still carries the next call.
  EXPECT_TRUE(VoiceReachesANewCall(quiet, 3));
}

// Idle voice connections wait on the intake's event loop: a few hundred of them add no thread.
TEST_F(IntakeCapsTest, ManyIdleVoiceConnectionsCostNoThreads) {
  MakeSessions({{"agent1", "voicegateway"}});
  config.Server.VoiceConfig.MaxConn = 300;
  Start();
  const int before = ThreadCount();
  auto idle = FillCap(intake->VoicePort(), 300);
  EXPECT_LE(ThreadCount(), before + 2);  // a margin for threads other parts may start lazily
}

// With the voice listener at its cap the service still has descriptors for everything else:
// the intake raised the soft limit for its caps and a reserve, so another listener (HTTP, say)
// answers, a command link to the gateway opens, and call signals still come in.
TEST_F(IntakeCapsTest, OtherLinksWorkWhileTheVoiceListenerIsAtItsCap) {
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  ASSERT_GE(now.rlim_max, 1000u) << "the test needs a hard descriptor limit of 1000";
  // Too small for 100 voice connections with the test's own ends of them.
  SetDescriptorLimit(150, now.rlim_max);
  MakeSessions({{"agent1", "voicegateway"}});
  config.Server.VoiceConfig.MaxConn = 100;
  Start();
  rlimit raised{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  // The caps, the reserve, one channel and the HTTP listener's room.
  EXPECT_EQ(raised.rlim_cur, 100u + 64u + 128u + 8u + 257u);
  EXPECT_NE(log.Text().find("Descriptor limit raised from 150 to 557"), std::string::npos);
  EXPECT_EQ(HttpConnectionCap(intake->ConnectionCaps(), 1), 257);

  auto idle = FillCap(intake->VoicePort(), 100);

  VekNetAddr any = NewNetAddrWithIPPort("127.0.0.1", 0);
  auto http = NewTCP(&any, nullptr);  // a listener of another part of the service
  ASSERT_EQ(http->Listen(), nullptr);
  const int httpPort = http->ListenerAddr()->Port;
  GatewayConn client(httpPort);
  auto [served, err] = http->AcceptLink();
  ASSERT_EQ(err, nullptr);
  client.Send(std::vector<uint8_t>{'G', 'E', 'T'});
  EXPECT_EQ(served->Read(3).n, 3);

  VekNetAddr gateway = NewNetAddrWithIPPort("127.0.0.1", httpPort);  // a command link
  std::thread command([&] {
    auto [commandLink, acceptErr] = http->AcceptLink();
    ASSERT_EQ(acceptErr, nullptr);
    EXPECT_EQ(commandLink->Read(4).n, 4);
  });
  const std::vector<uint8_t> record{1, 2, 3, 4};
  EXPECT_EQ(SendByeSignal(&gateway, nullptr, record).err, nullptr);
  command.join();

  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "1001", "1"));
  EXPECT_TRUE(NextSignal(0));
}

// Out of descriptors, a pending connection is shed (accepted with the spare descriptor's room
// and closed) instead of spinning the loop; one ERROR for the shortage; afterwards connections
// are taken again.
TEST_F(IntakeCapsTest, OutOfDescriptorsTheListenerShedsAndRecovers) {
  MakeSessions({{"agent1", "voicegateway"}});
  Start();
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::Dtmf("agent1", "1001", '1'));  // the link is taken before descriptors run out
  ASSERT_TRUE(WaitForLog("DTMF [1] for agent [agent1] with no call dropped"));
  std::vector<std::unique_ptr<GatewayConn>> shed;
  for (int i = 0; i < 3; ++i) {
    shed.push_back(std::make_unique<GatewayConn>(intake->VoicePort(), false));
  }
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  SetDescriptorLimit(512, now.rlim_max);
  std::vector<int> filler;
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  for (auto& conn : shed) {
    conn->Connect();
    EXPECT_TRUE(conn->ClosedByPeer());
  }
  for (int fd : filler) ::close(fd);

  EXPECT_TRUE(VoiceReachesANewCall(cs, 4)) << log.Text();
  // One line for the voice listener's shortage. (The call-signal listener writes one of its own
  // when a connection comes to it meanwhile: on a shared machine another process's client may
  // reach a port number it once used.)
  EXPECT_EQ(Count(log.Text(), "[ERROR][-1]> Accept failed - accept tcp 127.0.0.1:" +
                                  std::to_string(intake->VoicePort()) + ":"),
            1u)
      << log.Text();
  EXPECT_NE(log.Text().find("accept: Too many open files"), std::string::npos);
}

// Caps that not even the hard limit can hold are named at start-up (the soft limit goes up to
// the hard one all the same).
TEST_F(IntakeCapsTest, StartupWarnsWhenTheCapsCannotFitTheDescriptorLimit) {
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  ASSERT_NE(now.rlim_max, RLIM_INFINITY);
  SetDescriptorLimit(now.rlim_max / 2, now.rlim_max);
  MakeSessions({{"agent1", "voicegateway"}});
  config.Server.VoiceConfig.MaxConn = static_cast<int>(now.rlim_max);
  Start();
  const auto caps = now.rlim_max + 64;
  EXPECT_NE(log.Text().find(fmt::format("[WARN][-1]> Descriptor limit {} is below the {} that the "
                                        "gateway connection caps ({}) and a reserve of 393",
                                        now.rlim_max, caps + 393, caps)),
            std::string::npos);
}

// The kernel's descriptor table size (FDSize in /proc/self/status) and the descriptors open now.
long DescriptorTableSize() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

TEST(DescriptorTable, GrowsAheadWithoutKeepingADescriptor) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const long slots = std::min<long>(std::max<long>(8192, 4 * DescriptorTableSize()),
                                    static_cast<long>(limit.rlim_cur));
  if (DescriptorTableSize() >= slots) GTEST_SKIP() << "the table already fills the limit";
  const int open = OpenDescriptors();
  ASSERT_TRUE(GrowDescriptorTable(slots));
  EXPECT_GE(DescriptorTableSize(), slots);
  EXPECT_EQ(OpenDescriptors(), open);
  // Never beyond the soft limit: asking for more grows it to the limit and no further.
  EXPECT_TRUE(GrowDescriptorTable(static_cast<long>(limit.rlim_cur) * 4));
  EXPECT_EQ(OpenDescriptors(), open);
  EXPECT_FALSE(GrowDescriptorTable(1));
}

}  // namespace
}  // namespace vek
