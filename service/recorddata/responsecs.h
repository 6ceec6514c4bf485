// The command record the service sends to the gateway (86 bytes; layout in response_format.h)
// and the table of gateway commands.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "recorddata/response_format.h"

namespace vek {

// Gateway commands.
inline constexpr uint32_t TTS_COMMAND = 0;      // speak, then listen
inline constexpr uint32_t REFER_COMMAND = 1;    // speak, then transfer to telNo
inline constexpr uint32_t BYE_COMMAND = 2;      // speak (or not), then end the call
inline constexpr uint32_t BARGEIN_COMMAND = 3;  // the caller spoke over a playback (not sent here)
inline constexpr uint32_t DTMF_COMMAND = 4;     // speak, then collect digits

// Result codes; the service always sends RC_SUCCESS.
inline constexpr uint32_t RC_SUCCESS = 0;
inline constexpr uint32_t RC_FAIL = 1;

struct Response {
  std::string agentName;
  std::string telNo;
  uint32_t command = 0;
  uint32_t resultCode = 0;
  uint64_t payloadLen = 0;  // audio bytes that follow the record on the same connection

  // The serialised record: pure, the same value always gives the same bytes. agentName is cut to
  // 20 bytes and telNo to 50; unused bytes are zero.
  std::array<uint8_t, RESPONSE_DATA_LEN> GetData() const;
};

// Stores the five values; the three numbers are narrowed to the record's widths.
Response NewResponse(std::string agentName, std::string telNo, int64_t command, int64_t resultCode,
                     int64_t payloadLen);

}  // namespace vek
