#include "recorddata/readcallsignal.h"

#include <fmt/format.h>

#include "recorddata/byte_order.h"

namespace vek {

namespace rc = readcallsignal;

std::string ByteToText(uint8_t b) {
  if (b < 0x80) return std::string(1, static_cast<char>(b));
  // Two-byte UTF-8: the top two bits go in the first byte and the low six in the second, so 0xE9
  // becomes C3 A9.
  std::string s(2, '\0');
  s[0] = static_cast<char>(0xC0 | (b >> 6));
  s[1] = static_cast<char>(0x80 | (b & 0x3F));
  return s;
}

std::string InOutText(uint8_t b) {
  if (b == rc::kInoutHashByte) return "10";
  if (b == rc::kInoutStarByte) return "11";
  return ByteToText(b);
}

// The result points into the caller's buffer and must not outlive it.
std::string_view CutAtZero(std::string_view text) {
  auto zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

namespace {

// Passing the length keeps embedded zero bytes. The range is not checked here, so fits must
// approve it first.
std::string RawText(std::span<const uint8_t> data, std::size_t from, std::size_t to) {
  return std::string(reinterpret_cast<const char*>(data.data()) + from, to - from);
}

}  // namespace

VekErr CallSignal::Parse(std::span<const uint8_t> data) {
  // Fields in layout order; the first one that does not fit stops the reading.
  const std::size_t size = data.size();
  std::size_t stoppedAt = 0;
  // A record of 50 bytes fills everything through EventType, then stops at StartTime, which needs
  // bytes 44 to 51, and reports offset 44.
  auto fits = [&](std::size_t start, std::size_t end) {
    if (end <= size) return true;
    stoppedAt = start;
    return false;
  };

  // Runs once; a break leads to the error below, while a full record returns from inside.
  do {
    if (!fits(rc::CHANNELID, rc::CHANNELID_LEN)) break;
    ChannelID = RawText(data, rc::CHANNELID, rc::CHANNELID_LEN);
    if (!fits(rc::SERVERID, rc::SERVERID_LEN)) break;
    ServerID = RawText(data, rc::SERVERID, rc::SERVERID_LEN);
    if (!fits(rc::AGENTID, rc::AGENTID_LEN)) break;
    AgentID = RawText(data, rc::AGENTID, rc::AGENTID_LEN);
    if (!fits(rc::STATION, rc::STATION_LEN)) break;
    Station = RawText(data, rc::STATION, rc::STATION_LEN);
    if (!fits(rc::CREATETIME, rc::CREATETIME_LEN)) break;
    CreateTime = LoadLE<int64_t>(data.data() + rc::CREATETIME);
    if (!fits(rc::EVENTTYPE, rc::EVENTTYPE_LEN)) break;
    EventType = ByteToText(data[rc::EVENTTYPE]);
    if (!fits(rc::STARTTIME, rc::STARTTIME_LEN)) break;
    StartTime = LoadLE<int64_t>(data.data() + rc::STARTTIME);
    if (!fits(rc::ENDTIME, rc::ENDTIME_LEN)) break;
    EndTime = LoadLE<int64_t>(data.data() + rc::ENDTIME);
    if (!fits(rc::INOUT, rc::INOUT_LEN)) break;
    InOut = InOutText(data[rc::INOUT]);
    if (!fits(rc::CUSTID, rc::CUSTID_LEN)) break;
    CustID = RawText(data, rc::CUSTID, rc::CUSTID_LEN);
    return nullptr;
  } while (false);

  std::string failure = fmt::format(
      "call signal record of {} bytes is short: need {} bytes, field at offset {} "
      "does not fit",
      size, MAX_CALLSIGNAL_PACKET_LEN, stoppedAt);
  return VekErr(VEKERRRECORDDATAParsing, failure);
}

}  // namespace vek
