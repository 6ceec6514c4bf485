#include "recorddata/readcallsignal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace vek {
namespace {

using Bytes = std::vector<uint8_t>;

// A record laid out by hand with the gateway's offsets, independent of the parser's constants.
Bytes Record() {
  // Zero fill supplies the text padding and the upper bytes of the integers, so only the other
  // bytes are written below.
  Bytes b(81, 0);
  std::memcpy(&b[0], "CH1", 3);                                  // ChannelID, 13 bytes
  std::memcpy(&b[13], "07", 2);                                  // ServerID, 2 bytes
  std::memcpy(&b[15], "agent-01", 8);                            // AgentID, 16 bytes
  std::memcpy(&b[31], "4001", 4);                                // Station, 4 bytes
  // In little-endian two's complement, -2 is FE followed by seven FF bytes.
  for (int i = 0; i < 8; ++i) b[35 + i] = i == 0 ? 0xFE : 0xFF;  // CreateTime -2
  b[43] = 'S';                                                   // EventType
  b[44] = 0x01, b[45] = 0x02;                                    // StartTime = 0x0201
  // Byte 59 is the highest byte of the field at 52..59, so 0x80 there sets the sign bit alone.
  b[52] = 0x00, b[59] = 0x80;                                    // EndTime = INT64_MIN
  b[60] = '5';                                                   // InOut
  std::memcpy(&b[61], "01012345678", 11);                        // CustID, 20 bytes
  return b;
}

// The zero bytes count when strings are compared, so a parser that trimmed its text would fail. A
// text longer than `width` would be cut, so callers pass shorter ones.
std::string Padded(const char* text, size_t width) {
  std::string s(text);
  s.resize(width, '\0');
  return s;
}

TEST(CallSignalParse, ReadsEveryFieldOfACompleteRecord) {
  Bytes b = Record();
  CallSignal cs;
  EXPECT_EQ(cs.Parse(b), nullptr);
  EXPECT_EQ(cs.ChannelID, Padded("CH1", 13));  // padding kept: a 13-byte text
  EXPECT_EQ(cs.ChannelID.size(), 13u);
  EXPECT_EQ(cs.ServerID, "07");
  EXPECT_EQ(cs.AgentID, Padded("agent-01", 16));
  EXPECT_EQ(cs.Station, "4001");
  EXPECT_EQ(cs.CreateTime, -2);
  EXPECT_EQ(cs.EventType, "S");
  EXPECT_EQ(cs.StartTime, 0x0201);
  EXPECT_EQ(cs.EndTime, INT64_MIN);
  EXPECT_EQ(cs.InOut, "5");
  EXPECT_EQ(cs.CustID, Padded("01012345678", 20));
  // CutAtZero removes the padding that Parse keeps. Station fills its four bytes without a zero
  // and comes back whole.
  EXPECT_EQ(CutAtZero(cs.AgentID), "agent-01");
  EXPECT_EQ(CutAtZero(cs.CustID), "01012345678");
  EXPECT_EQ(CutAtZero(cs.Station), "4001");
}

TEST(CallSignalParse, SingleByteFieldsBecomeUtf8Characters) {
  // The same byte goes into both fields because they treat it differently: 0xFE gives "10" as
  // InOut but the character U+00FE, bytes C3 BE, as EventType. A zero byte gives a one-character
  // string, not an empty one.
  struct Case {
    uint8_t byte;
    std::string inOut;
    std::string eventType;
  } cases[] = {
      {0xFE, "10", "\xC3\xBE"},  // "#" as the gateway writes it
      {0xFF, "11", "\xC3\xBF"},  // "*"
      {0x35, "5", "5"},          // the digit itself
      {'D', "D", "D"},
      {0xC9, "\xC3\x89", "\xC3\x89"},  // two UTF-8 bytes, not the raw byte
      {0x80, "\xC2\x80", "\xC2\x80"},
      {0x00, std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    // Without the cast the trace would print the byte as a character instead of a number.
    SCOPED_TRACE(static_cast<int>(c.byte));
    Bytes b = Record();
    b[60] = c.byte;
    b[43] = c.byte;
    CallSignal cs;
    ASSERT_EQ(cs.Parse(b), nullptr);
    EXPECT_EQ(cs.InOut, c.inOut);
    EXPECT_EQ(cs.EventType, c.eventType);
  }
}

TEST(CallSignalParse, ExtraBytesAfterTheRecordAreIgnored) {
  Bytes b = Record();
  // CustID ends at byte 80, so a parser that read on to the end of the data would pick up 0xAA
  // here.
  b.resize(200, 0xAA);
  CallSignal cs;
  EXPECT_EQ(cs.Parse(b), nullptr);
  EXPECT_EQ(cs.CustID, Padded("01012345678", 20));
}

// A short record fills the fields that lie wholly inside it, in layout order, and keeps the
// others' previous values.
TEST(CallSignalParse, ShortRecordFillsLeadingFieldsAndKeepsTheRest) {
  const Bytes full = Record();
  CallSignal parsed;
  ASSERT_EQ(parsed.Parse(full), nullptr);
  // Each value differs from the one in Record(), so every comparison below can tell a filled field
  // from a kept one.
  const CallSignal before{"old-ch", "os", "old-agent", "olds", 11, "X", 12, 13, "Y", "old-cust"};

  struct Case {
    size_t size;
    // The sizes sit on or just beside field ends: Station occupies bytes 31..34, so 34 bytes fill
    // three fields and 35 fill four.
    int fieldsFilled;  // how many fields, in layout order, come from the data
  } cases[] = {{0, 0},  {12, 0}, {13, 1}, {14, 1}, {15, 2}, {31, 3}, {34, 3}, {35, 4},
               {43, 5}, {44, 6}, {51, 6}, {52, 7}, {60, 8}, {61, 9}, {80, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    CallSignal cs = before;
    Bytes shortRecord(full.begin(), full.begin() + static_cast<long>(c.size));
    EXPECT_EQ(cs.Parse(shortRecord), VEKERRRECORDDATAParsing);
    int n = c.fieldsFilled;
    EXPECT_EQ(cs.ChannelID, n > 0 ? parsed.ChannelID : before.ChannelID);
    EXPECT_EQ(cs.ServerID, n > 1 ? parsed.ServerID : before.ServerID);
    EXPECT_EQ(cs.AgentID, n > 2 ? parsed.AgentID : before.AgentID);
    EXPECT_EQ(cs.Station, n > 3 ? parsed.Station : before.Station);
    EXPECT_EQ(cs.CreateTime, n > 4 ? parsed.CreateTime : before.CreateTime);
    EXPECT_EQ(cs.EventType, n > 5 ? parsed.EventType : before.EventType);
    EXPECT_EQ(cs.StartTime, n > 6 ? parsed.StartTime : before.StartTime);
    EXPECT_EQ(cs.EndTime, n > 7 ? parsed.EndTime : before.EndTime);
    EXPECT_EQ(cs.InOut, n > 8 ? parsed.InOut : before.InOut);
    // CustID ends where the record ends, so no short record can fill it.
    EXPECT_EQ(cs.CustID, before.CustID);
  }
}

TEST(CallSignalParse, ShortRecordFailsWithItsOwnCause) {
  Bytes b = Record();
  // CreateTime takes bytes 35..42 and is the first field that 40 bytes cannot hold, hence the
  // offset in the message.
  b.resize(40);
  CallSignal cs;
  VekErr err = cs.Parse(b);
  ASSERT_EQ(err, VEKERRRECORDDATAParsing);
  EXPECT_EQ(err.Cause(),
            "call signal record of 40 bytes is short: need 81 bytes, field at offset 35 does not "
            "fit");
}

TEST(CallSignalParse, ArbitraryRecordsOfEveryLengthNeverFail) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (size_t size = 0; size <= 200; ++size) {
    Bytes b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    CallSignal cs;
    VekErr err = cs.Parse(b);
    EXPECT_EQ(err, size >= 81 ? nullptr : VEKERRRECORDDATAParsing) << size;
  }
}

}  // namespace
}  // namespace vek
