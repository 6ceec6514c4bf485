// Byte layout of the gateway's call-signal record (81 bytes, sent by the gateway for each call
// event of an agent channel: call start, DTMF digit, call end).
//
//   offset  width  field       encoding
//   0       13     ChannelID   text, raw bytes (zero padding kept)
//   13      2      ServerID    text, raw bytes
//   15      16     AgentID     text, raw bytes
//   31      4      Station     text, raw bytes
//   35      8      CreateTime  signed 64-bit little-endian
//   43      1      EventType   one byte: "S" call start, "D" DTMF digit, anything else call end
//   44      8      StartTime   signed 64-bit little-endian
//   52      8      EndTime     signed 64-bit little-endian
//   60      1      InOut       one byte; 0xFE means "10" ("#"), 0xFF means "11" ("*")
//   61      20     CustID      text, raw bytes (the caller's number)
//
// Each field is named by its start position and its end position (the `_LEN` names hold end
// positions, not lengths: a field occupies [X, X_LEN)).
#pragma once

#include <cstddef>

namespace vek {

// Size of one call-signal record.
inline constexpr std::size_t MAX_CALLSIGNAL_PACKET_LEN = 81;

namespace readcallsignal {

inline constexpr std::size_t CHANNELID = 0;
inline constexpr std::size_t CHANNELID_LEN = 13;
inline constexpr std::size_t SERVERID = 13;
inline constexpr std::size_t SERVERID_LEN = 15;
inline constexpr std::size_t AGENTID = 15;
inline constexpr std::size_t AGENTID_LEN = 31;
inline constexpr std::size_t STATION = 31;
inline constexpr std::size_t STATION_LEN = 35;
inline constexpr std::size_t CREATETIME = 35;
inline constexpr std::size_t CREATETIME_LEN = 43;
inline constexpr std::size_t EVENTTYPE = 43;
inline constexpr std::size_t EVENTTYPE_LEN = 44;
inline constexpr std::size_t STARTTIME = 44;
inline constexpr std::size_t STARTTIME_LEN = 52;
inline constexpr std::size_t ENDTIME = 52;
inline constexpr std::size_t ENDTIME_LEN = 60;
inline constexpr std::size_t INOUT = 60;
inline constexpr std::size_t INOUT_LEN = 61;
inline constexpr std::size_t CUSTID = 61;
inline constexpr std::size_t CUSTID_LEN = 81;

// The two InOut bytes that stand for a two-character text.
inline constexpr unsigned char kInoutHashByte = 0xFE;  // "10", DTMF "#"
inline constexpr unsigned char kInoutStarByte = 0xFF;  // "11", DTMF "*"

static_assert(CUSTID_LEN == MAX_CALLSIGNAL_PACKET_LEN);

}  // namespace readcallsignal
}  // namespace vek
