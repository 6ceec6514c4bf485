#include "recorddata/responsecs.h"

#include <gtest/gtest.h>

#include <string>

namespace vek {
namespace {

// Rebuilds a number from its lowest byte up: 80 3E 00 00 gives 0x3E80, or 16000.
uint64_t LE(const std::array<uint8_t, 86>& d, size_t at, size_t width) {
  uint64_t v = 0;
  // Widening to 64 bits comes first because shifting a 32-bit value by 32 or more is undefined.
  for (size_t i = 0; i < width; ++i) v |= uint64_t{d[at + i]} << (8 * i);
  return v;
}

// The range is half-open, so 16 to 36 yields the 20 name bytes, zeros included.
std::string Bytes(const std::array<uint8_t, 86>& d, size_t from, size_t to) {
  return std::string(reinterpret_cast<const char*>(d.data()) + from, to - from);
}

TEST(ResponseGetData, LaysOutTheCommandRecord) {
  struct Case {
    const char* name;
    std::string agent;
    std::string tel;
    // Signed 64-bit inputs let a case pass -1 or 0x1'0000'0004; the latter loses its upper half
    // and is stored as 4.
    int64_t command, result, payload;
    uint64_t wantCommand, wantResult, wantPayload;
    std::string wantAgent;  // the 20 bytes at 16
    std::string wantTel;    // the 50 bytes at 36
  } cases[] = {
      {"bargein, short name, empty number", "abc", "", BARGEIN_COMMAND, RC_SUCCESS, 0, 3, 0, 0,
       std::string("abc") + std::string(17, '\0'), std::string(50, '\0')},
      {"tts with 16000 audio bytes", "agent", "0212345678", TTS_COMMAND, RC_SUCCESS, 16000, 0, 0,
       16000, std::string("agent") + std::string(15, '\0'),
       std::string("0212345678") + std::string(40, '\0')},
      {"name of 25 bytes is cut to 20", "ABCDEFGHIJKLMNOPQRSTUVWXY", "1", BYE_COMMAND, RC_FAIL, 0,
       2, 1, 0, "ABCDEFGHIJKLMNOPQRST", std::string("1") + std::string(49, '\0')},
      {"number of 60 bytes is cut to 50", "a", std::string(60, '9'), REFER_COMMAND, RC_SUCCESS, 1,
       1, 0, 1, std::string("a") + std::string(19, '\0'), std::string(50, '9')},
      {"numbers narrowed to their widths", "", "", -1, 0x1'0000'0004, -1, 0xFFFFFFFF, 4,
       0xFFFFFFFFFFFFFFFF, std::string(20, '\0'), std::string(50, '\0')},
      {"name with zero bytes inside is copied as is", std::string("a\0b", 3), "", DTMF_COMMAND,
       RC_SUCCESS, 320, 4, 0, 320, std::string("a\0b", 3) + std::string(17, '\0'),
       std::string(50, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = NewResponse(c.agent, c.tel, c.command, c.result, c.payload);
    auto d = r.GetData();
    EXPECT_EQ(LE(d, 0, 4), c.wantCommand);
    EXPECT_EQ(LE(d, 4, 4), c.wantResult);
    EXPECT_EQ(LE(d, 8, 8), c.wantPayload);
    EXPECT_EQ(Bytes(d, 16, 36), c.wantAgent);
    EXPECT_EQ(Bytes(d, 36, 86), c.wantTel);
    EXPECT_EQ(r.GetData(), d);  // pure
  }
}

TEST(ResponseGetData, BargeInRecordIsZeroOutsideCommandAndName) {
  auto d = NewResponse("abc", "", BARGEIN_COMMAND, RC_SUCCESS, 0).GetData();
  EXPECT_EQ(d[0], 3);
  // Covers the upper command bytes, the result code and the payload length.
  for (size_t i = 1; i < 16; ++i) EXPECT_EQ(d[i], 0) << i;
  EXPECT_EQ(Bytes(d, 16, 19), "abc");
  // Covers the 17 padding bytes of the name and the whole empty number.
  for (size_t i = 19; i < 86; ++i) EXPECT_EQ(d[i], 0) << i;
}

}  // namespace
}  // namespace vek
