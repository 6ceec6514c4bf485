/*
 * Drives VoiceEndpoint over real loopback TCP connections, with the test playing the gateway's
 * end. Each connection is made first, then attached to an endpoint together with a first packet,
 * as if that packet had already been read from it. Voice is then taken out in one of two ways: by
 * reads that ask for a byte count, or by a stream that hands whole packets to a sink. The cases
 * check byte order across both sources, what ends a wait, and who is told when a stream ends. A
 * table for StationNumber closes the file.
 */
#include "vekintake/voice_endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "vekintake/test_support/intake_test_support.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using intaketest::Eventually;

// A real accepted connection: the gateway's socket and the service's link.
struct Pair {
  // Connecting before accepting works on one thread because the kernel completes the handshake for
  // a listening socket. Port 0 lets the kernel pick a free port, which is read back from
  // ListenerAddr. The checks are EXPECT because gtest's ASSERT macros cannot be used in a
  // constructor.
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
  // A test that closes the gateway itself must set it to -1, or this would close the same
  // descriptor number a second time, by then perhaps another socket's.
  ~Pair() {
    if (gateway >= 0) ::close(gateway);
  }
  // A short send counts as a failure. MSG_NOSIGNAL turns a write to a closed link into an error
  // instead of a SIGPIPE that would end the test program. A failed ASSERT leaves only this
  // function, not the calling test.
  void Send(const std::vector<uint8_t>& b) const {
    ASSERT_EQ(::send(gateway, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }

  std::unique_ptr<VekTCPNet> listener;
  std::shared_ptr<VekTCPNet> link;
  int gateway = -1;
};

// Values wrap after 255: Bytes(340, 100) runs 100 to 255, then 0 to 183. Different starts make
// lost or swapped packets show up in a comparison.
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
  // Takes the 240 bytes left of the second packet, so the three reads add up to 680, both packets
  // exactly.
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
  // The 60s wait is far longer than the test, so only Close can end the read.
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
  // Uses up the attached packet, so that the next read has to wait on the socket.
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
  // A finished endpoint keeps giving the same error to later reads.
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

// A voice task's side of StreamPackets: keeps what it was given; pauses or stops at a packet
// number when asked to.
struct Sink : VoicePacketSink {
  // The packet is stored before its number is compared, so the packet that pauses or stops the
  // stream is kept too. Numbers start at 1, so the default -1 never matches.
  Next OnVoicePacket(std::span<const uint8_t> packet) override {
    std::lock_guard lock(mu);
    packets.emplace_back(packet.begin(), packet.end());
    const int n = static_cast<int>(packets.size());
    if (n == stopAt) return Next::kStop;
    if (n == pauseAt) return Next::kPause;
    return Next::kMore;
  }
  // The count and the error change under one lock, so a test that has seen Ends() reach 1 can go
  // on to read `end`.
  void OnVoiceEnd(VekErr err) override {
    std::lock_guard lock(mu);
    ++ends;
    end = err;
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return packets.size();
  }
  int Ends() {
    std::lock_guard lock(mu);
    return ends;
  }
  std::vector<uint8_t> All() {
    std::lock_guard lock(mu);
    std::vector<uint8_t> all;
    for (const auto& p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  std::mutex mu;
  std::vector<std::vector<uint8_t>> packets;
  int ends = 0;
  VekErr end = nullptr;
  int pauseAt = -1;
  int stopAt = -1;
};

std::vector<uint8_t> Cat(std::initializer_list<const std::vector<uint8_t>*> parts) {
  std::vector<uint8_t> all;
  for (const auto* p : parts) all.insert(all.end(), p->begin(), p->end());
  return all;
}

TEST(IntakeVoiceEndpoint, StreamsWholePacketsHoweverTheBytesCome) {
  Pair p;
  VoiceEndpoint ep(1001, 0, 10s);
  auto first = Bytes(340, 0);
  ASSERT_TRUE(ep.Attach(p.link, first));
  auto sink = std::make_shared<Sink>();
  ep.StreamPackets(340, sink);
  ASSERT_TRUE(Eventually([&] { return sink->Count() == 1; }));  // the packet the intake read

  // Several packets in one write: one read takes them, each goes on its own.
  std::vector<uint8_t> five;
  for (int i = 1; i <= 5; ++i) {
    auto b = Bytes(340, static_cast<uint8_t>(i * 7));
    five.insert(five.end(), b.begin(), b.end());
  }
  p.Send(five);
  ASSERT_TRUE(Eventually([&] { return sink->Count() == 6; }));

  // A packet split over writes (and so over reads): given once it is whole.
  auto split = Bytes(340, 99);
  p.Send(std::vector<uint8_t>(split.begin(), split.begin() + 100));
  std::this_thread::sleep_for(20ms);  // let the lane read the part on its own
  // Only 100 of the 340 bytes have been sent, so no seventh packet may appear yet.
  EXPECT_EQ(sink->Count(), 6u);
  p.Send(std::vector<uint8_t>(split.begin() + 100, split.end()));
  ASSERT_TRUE(Eventually([&] { return sink->Count() == 7; }));

  // More than a read's room (16 packets) at once: all of it, in order.
  std::vector<uint8_t> many;
  for (int i = 0; i < 40; ++i) {
    auto b = Bytes(340, static_cast<uint8_t>(i));
    many.insert(many.end(), b.begin(), b.end());
  }
  p.Send(many);
  // 1 attached, 5 in one write, 1 split and 40 here make 47. At 16 packets a read, the 40 need at
  // least three reads.
  ASSERT_TRUE(Eventually([&] { return sink->Count() == 47; }));
  EXPECT_EQ(sink->All(), Cat({&first, &five, &split, &many}));
  for (const auto& packet : sink->packets) EXPECT_EQ(packet.size(), 340u);
  EXPECT_EQ(sink->Ends(), 0);
}

TEST(IntakeVoiceEndpoint, APeerThatClosesMidPacketEndsTheStreamAfterItsWholePackets) {
  Pair p;
  VoiceEndpoint ep(1001, 0, 10s);
  ASSERT_TRUE(ep.Attach(p.link, Bytes(340, 0)));
  auto sink = std::make_shared<Sink>();
  ep.StreamPackets(340, sink);
  auto more = Bytes(340 + 170, 1);  // a packet and a half
  p.Send(more);
  ::close(p.gateway);
  p.gateway = -1;
  ASSERT_TRUE(Eventually([&] { return sink->Ends() == 1; }));
  // The attached packet and the first 340 of the 510 bytes sent; 170 are left over.
  EXPECT_EQ(sink->Count(), 2u);  // the half packet is dropped
  EXPECT_EQ(sink->end, VEKERRNETReadError);
  EXPECT_TRUE(ep.Finished());
}

TEST(IntakeVoiceEndpoint, APausedStreamLeavesTheBytesInTheConnectionUntilResumed) {
  Pair p;
  VoiceEndpoint ep(1001, 0, 10s);
  ASSERT_TRUE(ep.Attach(p.link, Bytes(340, 0)));
  auto sink = std::make_shared<Sink>();
  // The attached packet is number 1, so the pause falls on the first of the three sent below,
  // leaving two unread.
  sink->pauseAt = 2;
  ep.StreamPackets(340, sink);
  std::vector<uint8_t> rest;
  for (int i = 1; i <= 3; ++i) {
    auto b = Bytes(340, static_cast<uint8_t>(i));
    rest.insert(rest.end(), b.begin(), b.end());
  }
  p.Send(rest);
  ASSERT_TRUE(Eventually([&] { return sink->Count() == 2; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink->Count(), 2u);  // paused: nothing more while the voice task works
  ::close(p.gateway);            // the end of the link is told only once the task asks again
  p.gateway = -1;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink->Ends(), 0);
  ep.ResumePackets(*sink);
  ASSERT_TRUE(Eventually([&] { return sink->Ends() == 1; }));
  // Both remaining packets arrive before the end is told, although the gateway closed during the
  // pause.
  EXPECT_EQ(sink->Count(), 4u);
}

TEST(IntakeVoiceEndpoint, AStoppedSinkIsLetGoAndANewOneTakesOver) {
  Pair p;
  VoiceEndpoint ep(1001, 0, 10s);
  ASSERT_TRUE(ep.Attach(p.link, Bytes(340, 0)));
  auto stopping = std::make_shared<Sink>();
  stopping->stopAt = 1;
  std::weak_ptr<Sink> weak = stopping;
  // Moving gives away the test's only strong reference, so the weak pointer expires once the
  // endpoint side lets go.
  ep.StreamPackets(340, std::move(stopping));
  ASSERT_TRUE(Eventually([&] { return weak.expired(); }));  // let go after its kStop

  // Two voice tasks on one endpoint: the newer one takes the packets, the older one ends.
  auto older = std::make_shared<Sink>();
  // The attached packet went to the stopped sink, so this one pauses on the next packet sent.
  older->pauseAt = 1;
  ep.StreamPackets(340, older);
  p.Send(Bytes(340, 1));
  ASSERT_TRUE(Eventually([&] { return older->Count() == 1; }));
  auto newer = std::make_shared<Sink>();
  ep.StreamPackets(340, newer);
  p.Send(Bytes(340, 2));
  ASSERT_TRUE(Eventually([&] { return newer->Count() == 1; }));
  EXPECT_EQ(older->Ends(), 0);  // paused: told when it resumes
  ep.ResumePackets(*older);
  ASSERT_TRUE(Eventually([&] { return older->Ends() == 1; }));
  EXPECT_EQ(older->end, VEKERRNETReadError);
  // The packet sent after the takeover went to the newer sink alone, and resuming the older one
  // brings it only its end.
  EXPECT_EQ(older->Count(), 1u);
  EXPECT_EQ(newer->Ends(), 0);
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
  // 4294967295 is the largest 32-bit value and one more is refused. Leading zeros are dropped, so
  // 0012 gives 12. A sign, a space or a trailing letter refuses the whole text; no leading part is
  // used.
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
