/*
 * Builds the text forms of a SIP method and of an RTP record's header values.
 */
#include "vekpacketparser/vekpacketparser.h"

#include <fmt/format.h>

namespace vek {

std::string ToString(VekSipMethod m) {
  static constexpr const char* kNames[] = {
      "REGISTER", "INVITE", "PUBLISH", "OPTIONS", "INFO", "UPDATE", "REFER",   "SUBSCRIBE",
      "MESSAGE",  "NOTIFY", "PRACK",   "ACK",     "BYE",  "CANCEL", "SIP/2.0", "NOT_FOUND"};
  int i = static_cast<int>(m);
  // The enum's underlying type is int, so a cast can produce values outside the table; they must
  // not index it.
  if (i < 0 || i >= static_cast<int>(std::size(kNames))) return "UNKNOWN";
  return kNames[i];
}

std::string RTP::String() const {
  return fmt::format(
      "Version: {}, PayloadType: {}, Seq: {}, Timestamp: {}, SSID: {}, PayloadLen: {}", Version,
      PayloadType, Seq, Timestamp, SSID, PayloadLen);
}

}  // namespace vek
