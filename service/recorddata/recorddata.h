// The voice packet header (340-byte packets; layout in voicedata_format.h) and the record sizes
// of the gateway link.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "recorddata/callsignal_format.h"
#include "recorddata/voicedata_format.h"

namespace vek {

// Direction of a voice packet (`Type`).
inline constexpr uint8_t kVoiceTypeRx = 0;  // receive side: the caller's voice
inline constexpr uint8_t kVoiceTypeTx = 1;  // transmit side: the other party

struct VoiceDataHDR {
  int64_t ServerID = 0;
  int64_t CreateTime = 0;
  std::string Station;  // decimal text of the 32-bit station number
  int64_t Seq = 0;
  uint8_t Type = 0;
  std::string Codec;  // "[%d]" of the codec byte
  // Bytes 20..339 of the packet buffer itself (not a copy): the buffer handed to NewVoiceDataHDR
  // must stay alive and unchanged while this header is in use. Empty for a short packet.
  std::span<const uint8_t> Payload;
};

// Builds the header of one packet. Never fails towards the caller: a packet shorter than 340
// bytes fills only what it holds (bytes 0-17 need 18 bytes, Type 19, Codec 20, Payload all 340),
// leaves the rest at their zero values and an empty Payload, which callers report (they log
// "recorddata: Parsing Error" at WARN). Bytes past 340 are ignored.
VoiceDataHDR NewVoiceDataHDR(std::span<const uint8_t> packet);

}  // namespace vek
