// Record types for SIP, SDP and RTP. The session loop knows them as event kinds; nothing in this
// service fills them (the gateway hands over call signals and voice packets instead).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veknet/veknetaddr.h"

namespace vek {

// RTP payload type; the named values are the static types of RFC 3551.
using PayloadType = int;
inline constexpr PayloadType PCMU = 0;
inline constexpr PayloadType PCMA = 8;
inline constexpr PayloadType G729 = 18;

// Length of the fixed RTP header.
inline constexpr int RTPHeaderLen = 12;

enum VekSipMethod : int {
  VEK_SIP_METHOD_REGISTER = 0,
  VEK_SIP_METHOD_INVITE = 1,
  VEK_SIP_METHOD_PUBLISH = 2,
  VEK_SIP_METHOD_OPTIONS = 3,
  VEK_SIP_METHOD_INFO = 4,
  VEK_SIP_METHOD_UPDATE = 5,
  VEK_SIP_METHOD_REFER = 6,
  VEK_SIP_METHOD_SUBSCRIBE = 7,
  VEK_SIP_METHOD_MESSAGE = 8,
  VEK_SIP_METHOD_NOTIFY = 9,
  VEK_SIP_METHOD_PRACK = 10,
  VEK_SIP_METHOD_ACK = 11,
  VEK_SIP_METHOD_BYE = 12,
  VEK_SIP_METHOD_CANCEL = 13,
  VEK_SIP_METHOD_SIP20 = 14,
  VEK_SIP_METHOD_NOT_FOUND = 15,
};

// The method's text ("REGISTER", ..., "SIP/2.0", "NOT_FOUND"); "UNKNOWN" outside the table.
std::string ToString(VekSipMethod m);

struct SDPMedia {
  std::string MediaDescription;
  std::vector<std::string> Attributes;
  std::vector<std::string> Payload;  // payload-type texts
};

struct SDP {
  uint8_t Version = 0;
  std::string Owner;
  std::string Session;
  std::string Connection;
  std::string Timing;
  std::shared_ptr<std::vector<SDPMedia>> Media;
};

struct RTP {
  int Version = 0;
  ::vek::PayloadType PayloadType = 0;
  uint16_t Seq = 0;
  uint32_t Timestamp = 0;
  uint32_t SSID = 0;
  int PayloadLen = 0;
  std::vector<uint8_t> Payload;
  std::shared_ptr<VekNetAddr> SrcAddr;
  std::shared_ptr<VekNetAddr> DstAddr;

  int GetPayloadLen() const { return PayloadLen; }
  // "Version: %d, PayloadType: %d, Seq: %d, Timestamp: %d, SSID: %d, PayloadLen: %d".
  std::string String() const;
};

struct SIP {
  std::map<std::string, std::vector<std::string>> Headers;
  VekSipMethod Method = VEK_SIP_METHOD_NOT_FOUND;
  std::string Version;
  std::string Source;
  std::vector<std::string> Via;
  int64_t MaxForwards = 0;
  std::string Contact;
  std::string To;
  std::string From;
  std::string RecordRoute;
  std::string RequestURI;
  std::string CallID;
  std::string UserAgent;
  std::string Allow;
  std::string Supported;
  std::string Cseq;
  int64_t ContentLength = 0;
  std::string ContentType;
  std::string ResType;
  std::shared_ptr<SDP> Content;
  std::shared_ptr<VekNetAddr> SrcAddr;
  std::shared_ptr<VekNetAddr> DstAddr;

  const std::string& GetCallID() const { return CallID; }
};

}  // namespace vek
