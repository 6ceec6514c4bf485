#include "recorddata/recorddata.h"

#include <gtest/gtest.h>

#include <vector>

namespace vek {
namespace {

using Bytes = std::vector<uint8_t>;

// A packet laid out by hand with the gateway's offsets.
Bytes Packet() {
  Bytes b(340, 0);
  b[0] = 0x34, b[1] = 0x12;                            // ServerID 0x1234
  b[2] = 0xFF, b[3] = 0xFF, b[4] = 0xFF, b[5] = 0xFF;  // CreateTime -1
  b[6] = 0xFF, b[7] = 0xFF, b[8] = 0xFF, b[9] = 0xFF;
  // Low byte first: 0x0FA1 is 4001. Bytes 12 and 13 stay zero.
  b[10] = 0xA1, b[11] = 0x0F;  // Station 4001
  b[14] = 0x02, b[15] = 0x01;  // Seq 258
  b[18] = 1;                   // Type TX
  b[19] = 7;                   // Codec
  // The cast wraps the pattern, so byte 256 holds 0 again.
  for (int i = 20; i < 340; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(VoiceDataHDR, ReadsEveryFieldAndRefersToThePayload) {
  Bytes b = Packet();
  VoiceDataHDR h = NewVoiceDataHDR(b);
  EXPECT_EQ(h.ServerID, 0x1234);
  EXPECT_EQ(h.CreateTime, -1);
  EXPECT_EQ(h.Station, "4001");
  EXPECT_EQ(h.Seq, 258);
  EXPECT_EQ(h.Type, kVoiceTypeTx);
  EXPECT_EQ(h.Codec, "[7]");
  // Not a copy: the payload is bytes 20..339 of the packet buffer itself.
  EXPECT_EQ(h.Payload.data(), b.data() + 20);
  EXPECT_EQ(h.Payload.size(), 320u);
  b[20] = 0x55;
  EXPECT_EQ(h.Payload[0], 0x55);
}

// All-FF bytes show that the numbers are read as unsigned: a signed read would give -1 instead of
// 65535 or 4294967295. Filling with 0x01 gives 0x01010101, which is 16843009.
TEST(VoiceDataHDR, UnsignedFieldsAndTextForms) {
  struct Case {
    uint8_t fill;  // value of bytes 0-1 and 10-17
    uint8_t codec;
    int64_t serverID;
    const char* station;
    int64_t seq;
    const char* codecText;
  } cases[] = {
      {0x00, 0, 0, "0", 0, "[0]"},
      {0xFF, 255, 65535, "4294967295", 4294967295, "[255]"},
      {0x01, 18, 0x0101, "16843009", 16843009, "[18]"},
  };
  for (const auto& c : cases) {
    Bytes b = Packet();
    // Bytes 2..9 are left out, so CreateTime keeps its value and is not checked here.
    for (int i : {0, 1, 10, 11, 12, 13, 14, 15, 16, 17}) b[i] = c.fill;
    b[19] = c.codec;
    VoiceDataHDR h = NewVoiceDataHDR(b);
    EXPECT_EQ(h.ServerID, c.serverID);
    EXPECT_EQ(h.Station, c.station);
    EXPECT_EQ(h.Seq, c.seq);
    EXPECT_EQ(h.Codec, c.codecText);
  }
  Bytes b = Packet();
  // A 1 in the lowest byte must read as 1; big-endian reading would give 16777216.
  b[10] = 1, b[11] = 0, b[12] = 0, b[13] = 0;
  EXPECT_EQ(NewVoiceDataHDR(b).Station, "1");
}

TEST(VoiceDataHDR, ShortPacketFillsOnlyWhatItHolds) {
  const Bytes full = Packet();
  struct Case {
    size_t size;
    // `head` covers ServerID, CreateTime, Station and Seq, which appear together once 18 bytes are
    // present.
    bool head, type, codec, payload;
  } cases[] = {{0, false, false, false, false}, {17, false, false, false, false},
               {18, true, false, false, false}, {19, true, true, false, false},
               {20, true, true, true, false},   {339, true, true, true, false},
               {340, true, true, true, true},   {500, true, true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes b(full);
    // Shrinks the packet, or extends it with 0xEE for size 500, where the payload must still be
    // 320 bytes.
    b.resize(c.size, 0xEE);
    VoiceDataHDR h = NewVoiceDataHDR(b);
    EXPECT_EQ(h.ServerID, c.head ? 0x1234 : 0);
    EXPECT_EQ(h.CreateTime, c.head ? -1 : 0);
    EXPECT_EQ(h.Station, c.head ? "4001" : "");
    EXPECT_EQ(h.Seq, c.head ? 258 : 0);
    EXPECT_EQ(h.Type, c.type ? 1 : 0);
    EXPECT_EQ(h.Codec, c.codec ? "[7]" : "");
    EXPECT_EQ(h.Payload.size(), c.payload ? 320u : 0u);
  }
}

}  // namespace
}  // namespace vek
