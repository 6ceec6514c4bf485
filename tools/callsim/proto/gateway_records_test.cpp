// The simulator's records against the service's own parsers: what the gateway builds is what the
// service reads.
#include "gateway_records.h"

#include <gtest/gtest.h>

#include "recorddata/readcallsignal.h"
#include "recorddata/recorddata.h"

namespace callsim {
namespace {

TEST(GatewayRecords, CallSignalRoundTripsThroughTheServiceParser) {
  CallSignalFields f;
  f.channelID = "CH-0001";
  f.serverID = "01";
  f.agentID = "bot-agent-01";
  f.station = "4001";
  // A negative time and, further down, INT64_MAX show that the 64-bit fields keep their sign and
  // full width.
  f.createTime = -5;
  f.eventType = 'D';
  f.startTime = 1700000000;
  f.endTime = INT64_MAX;
  f.inOut = DtmfByte('#');
  f.custID = "01099998888";
  CallSignalRecord r = BuildCallSignal(f);

  vek::CallSignal cs;
  ASSERT_EQ(cs.Parse(r), nullptr);
  // Texts shorter than their field come back with the zero padding and are cut first; "01" and
  // "4001" fill their fields and are compared directly.
  EXPECT_EQ(vek::CutAtZero(cs.ChannelID), "CH-0001");
  EXPECT_EQ(cs.ServerID, "01");
  EXPECT_EQ(vek::CutAtZero(cs.AgentID), "bot-agent-01");
  EXPECT_EQ(cs.Station, "4001");
  EXPECT_EQ(cs.CreateTime, -5);
  EXPECT_EQ(cs.EventType, "D");
  EXPECT_EQ(cs.StartTime, 1700000000);
  EXPECT_EQ(cs.EndTime, INT64_MAX);
  // '#' travels as 0xFE, which the parser reports as "10".
  EXPECT_EQ(cs.InOut, "10");
  EXPECT_EQ(vek::CutAtZero(cs.CustID), "01099998888");
}

// Start and end events leave inOut at 0, which the parser returns as a string of one zero byte,
// neither empty nor "0". The digit '7' comes back as itself, '*' as "11".
TEST(GatewayRecords, CallEventsAndDigits) {
  struct Case {
    CallSignalRecord record;
    std::string eventType;
    std::string inOut;
  } cases[] = {
      {CallStart("agent", "12", "0101234"), "S", std::string(1, '\0')},
      {Dtmf("agent", "12", '7'), "D", "7"},
      {Dtmf("agent", "12", '*'), "D", "11"},
      {Dtmf("agent", "12", '#'), "D", "10"},
      {CallEnd("agent", "12"), "E", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    vek::CallSignal cs;
    ASSERT_EQ(cs.Parse(c.record), nullptr);
    EXPECT_EQ(cs.EventType, c.eventType);
    EXPECT_EQ(cs.InOut, c.inOut);
    EXPECT_EQ(vek::CutAtZero(cs.AgentID), "agent");
    EXPECT_EQ(vek::CutAtZero(cs.Station), "12");
  }
}

// Without the cut the 30 characters of agentID would run over the station and the times, and the
// 25 of custID past the end of the record (61 + 25 = 86 of 81 bytes).
TEST(GatewayRecords, OverlongTextsAreCutToTheirWidth) {
  CallSignalFields f;
  f.agentID = std::string(30, 'a');
  f.station = "123456";
  f.custID = std::string(25, '9');
  CallSignalRecord r = BuildCallSignal(f);
  vek::CallSignal cs;
  ASSERT_EQ(cs.Parse(r), nullptr);
  EXPECT_EQ(cs.AgentID, std::string(16, 'a'));
  EXPECT_EQ(cs.Station, "1234");
  EXPECT_EQ(cs.CustID, std::string(20, '9'));
}

TEST(GatewayRecords, VoicePacketsOfBothDirections) {
  for (uint8_t type : {RX, TX}) {
    VoicePacketFields f;
    f.serverID = 9;
    f.createTime = 123456789;
    // A number in the voice packet, unlike the text field of the call signal; the parser gives it
    // back as text.
    f.station = 4001;
    f.seq = 77;
    f.type = type;
    f.codec = 8;
    // -300 is FED4 in hex, so the payload alternates D4 and FE and a shift by one byte would be
    // noticed.
    auto payload = ConstantPayload(-300);
    VoicePacket p = BuildVoicePacket(f, payload);
    vek::VoiceDataHDR h = vek::NewVoiceDataHDR(p);
    EXPECT_EQ(h.ServerID, 9);
    EXPECT_EQ(h.CreateTime, 123456789);
    EXPECT_EQ(h.Station, "4001");
    EXPECT_EQ(h.Seq, 77);
    EXPECT_EQ(h.Type, type);
    EXPECT_EQ(h.Codec, "[8]");
    ASSERT_EQ(h.Payload.size(), 320u);
    EXPECT_TRUE(std::equal(h.Payload.begin(), h.Payload.end(), payload.begin()));
  }
}

TEST(GatewayRecords, PcmIsSplitIntoNumberedPacketsWithAPaddedTail) {
  // 740 bytes: two full packets, then 100 bytes of audio and 220 of padding.
  std::vector<uint8_t> pcm(320 * 2 + 100);
  // The pattern repeats every 256 bytes, not every 320, so the packets start with different values
  // (1, 193, 129) and a mix-up shows.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7 + 1);
  VoicePacketFields f;
  f.seq = 10;
  auto packets = BuildVoicePackets(f, pcm);
  ASSERT_EQ(packets.size(), 3u);
  for (std::size_t k = 0; k < packets.size(); ++k) {
    vek::VoiceDataHDR h = vek::NewVoiceDataHDR(packets[k]);
    EXPECT_EQ(h.Seq, static_cast<int64_t>(10 + k));
    for (std::size_t i = 0; i < 320; ++i) {
      std::size_t at = k * 320 + i;
      // Stops at the first wrong byte and names its packet and position, instead of listing up to
      // 960 failures.
      ASSERT_EQ(h.Payload[i], at < pcm.size() ? pcm[at] : 0) << k << " " << i;
    }
  }
}

}  // namespace
}  // namespace callsim
