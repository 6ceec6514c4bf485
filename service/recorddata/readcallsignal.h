// The gateway's call-signal record (81 bytes; layout in callsignal_format.h): one call event of
// an agent channel. The record is a plain value: whoever receives it parses it and hands it to
// one session, which then owns it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "recorddata/callsignal_format.h"
#include "vekerror/vekerror.h"

namespace vek {

struct CallSignal {
  std::string ChannelID;  // 13 raw bytes, zero padding kept
  std::string ServerID;   // 2 raw bytes
  std::string AgentID;    // 16 raw bytes; consumers cut it at its first zero byte
  std::string Station;    // 4 raw bytes; consumers cut it at its first zero byte
  int64_t CreateTime = 0;
  std::string EventType;  // one character: "S" call start, "D" DTMF digit, else call end
  int64_t StartTime = 0;
  int64_t EndTime = 0;
  std::string InOut;   // one character, or "10" ("#") / "11" ("*")
  std::string CustID;  // 20 raw bytes, the caller's number; cut at its first zero byte

  // Fills the record from `data` (the first 81 bytes are read; more are ignored). A complete
  // record returns nullptr. A short one fills, in layout order, every field that lies wholly
  // inside `data` and leaves the others as they were, and returns VEKERRRECORDDATAParsing with
  // the reason (the intake logs it as "PANIC! ..." with the stack trace).
  VekErr Parse(std::span<const uint8_t> data);
};

// The text of one single-byte field: the byte's value taken as a Unicode code point, in UTF-8
// (bytes 0x80..0xFF give two bytes).
std::string ByteToText(uint8_t b);

// The text of the InOut byte: 0xFE gives "10", 0xFF gives "11", any other byte its character.
std::string InOutText(uint8_t b);

// `text` up to its first zero byte (all of it when it has none).
std::string_view CutAtZero(std::string_view text);

}  // namespace vek
