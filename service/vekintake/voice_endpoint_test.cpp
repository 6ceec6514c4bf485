#include "vekintake/voice_endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <numeric>
#include <thread>

#include "vekintake/test_support/intake_test_support.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using intaketest::Eventually;

// A real accepted connection: the gateway's socket and the service's link.
struct Pair {
  Pair() {
    VekNetAddr addr = NewNetAddrWithIPPort("127.0.0.1", 0);
    listener = NewTCP(&addr, nullptr);
    EXPECT_EQ(listener->Listen(), nullptr);
    gateway = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(listener->ListenerAddr()->Port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(gateway, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    auto [accepted, err] = listener->AcceptLink();
    EXPECT_EQ(err, nullptr);
    link = std::move(accepted);
  }
  ~Pair() {
    if (gateway >= 0) ::close(gateway);
  }
  void Send(const std::vector<uint8_t>& b) const {
    ASSERT_EQ(::send(gateway, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }

  std::unique_ptr<VekTCPNet> listener;
  std::shared_ptr<VekTCPNet> link;
  int gateway = -1;
};

std::vector<uint8_t> Bytes(std::size_t n, uint8_t from) {
  std::vector<uint8_t> b(n);
  std::iota(b.begin(), b.end(), from);
  return b;
}

TEST(IntakeVoiceEndpoint, ReadsTheFirstPacketThenTheConnectionInAnySizes) {
  Pair p;
  VoiceEndpoint ep(1001, 0, 10s);
  auto first = Bytes(340, 0);
  ASSERT_TRUE(ep.Attach(p.link, first));
  auto rest = Bytes(340, 100);
  p.Send(rest);

  ReadResult a = ReadVoice(ep, 100);
  ReadResult b = ReadVoice(ep, 340);  // 240 held bytes, then 100 from the socket
  ReadResult c = ReadVoice(ep, 240);
  ASSERT_EQ(a.err, nullptr);
  ASSERT_EQ(b.err, nullptr);
  ASSERT_EQ(c.err, nullptr);
  std::vector<uint8_t> all;
  for (const auto* r : {&a, &b, &c}) all.insert(all.end(), r->data.begin(), r->data.end());
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, expected);
  EXPECT_EQ(b.n, 340);
}

TEST(IntakeVoiceEndpoint, CloseWakesAReadThatWaitsForItsConnection) {
  VoiceEndpoint ep(1001, 0, 60s);
  auto read = StartVoiceRead(ep, 340);
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);  // waiting for its connection
  EXPECT_EQ(ep.Close(), nullptr);
  ReadResult r = read.get();
  EXPECT_EQ(r.err, VEKERRNETReadError);
  EXPECT_EQ(r.n, -1);
  EXPECT_EQ(ep.Close(), VEKERRNETNotConnectError);
  Pair p;
  EXPECT_FALSE(ep.Attach(p.link, Bytes(340, 0)));  // a closed endpoint takes no connection
}

TEST(IntakeVoiceEndpoint, CloseWakesAReadThatWaitsOnTheConnection) {
  Pair p;
  VoiceEndpoint ep(1001, 0, 60s);
  ASSERT_TRUE(ep.Attach(p.link, Bytes(340, 0)));
  ASSERT_EQ(ReadVoice(ep, 340).err, nullptr);
  auto read = StartVoiceRead(ep, 340);
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);  // the gateway sends nothing
  ep.Close().IgnoreError();
  EXPECT_EQ(read.get().err, VEKERRNETReadError);
}

TEST(IntakeVoiceEndpoint, OneConnectionInItsLife) {
  VoiceEndpoint ep(1001, 0, 10s);
  Pair first;
  ASSERT_TRUE(ep.Attach(first.link, Bytes(340, 0)));
  Pair second;
  EXPECT_FALSE(ep.Attach(second.link, Bytes(340, 0)));
  EXPECT_FALSE(ep.Waiting());

  ASSERT_EQ(ReadVoice(ep, 340).err, nullptr);
  ::close(first.gateway);  // the gateway hangs up
  first.gateway = -1;
  EXPECT_EQ(ReadVoice(ep, 340).err, VEKERRNETReadError);
  EXPECT_TRUE(ep.Finished());
  EXPECT_EQ(ReadVoice(ep, 340).err, VEKERRNETReadError);
}

TEST(IntakeVoiceEndpoint, GivesUpWhenNoVoiceComes) {
  VoiceEndpoint never(1001, 0, 30ms);
  EXPECT_EQ(ReadVoice(never, 340).err, VEKERRNETReadError);  // the connection never came
  EXPECT_FALSE(never.Waiting());

  Pair p;
  VoiceEndpoint silent(1001, 0, 30ms);
  ASSERT_TRUE(silent.Attach(p.link, Bytes(340, 0)));
  ASSERT_EQ(ReadVoice(silent, 340).err, nullptr);
  EXPECT_EQ(ReadVoice(silent, 340).err, VEKERRNETReadError);  // open but quiet
  EXPECT_TRUE(silent.Finished());
}

TEST(IntakeVoiceEndpoint, KnowsItsSessionAndStation) {
  VoiceEndpoint ep(std::nullopt, 3, 1s);
  EXPECT_EQ(ep.SessionID(), 3);
  EXPECT_EQ(ep.Station(), std::nullopt);
}

TEST(IntakeStationNumber, DecimalDigitsThatFit32Bits) {
  struct Case {
    const char* text;
    std::optional<uint32_t> want;
  };
  const Case cases[] = {
      {"1001", 1001u},
      {"0012", 12u},
      {"0", 0u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"-1", std::nullopt},
      {" 12", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StationNumber(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vek
