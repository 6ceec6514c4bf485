// Byte layout of a command record to the gateway (86 bytes). The service opens one TCP
// connection per command, writes the record and then exactly `payloadLen` bytes of 8 kHz 16-bit
// PCM if the record announces any. The gateway sends nothing back.
//
//   offset  width  field       encoding
//   0       4      command     unsigned 32-bit little-endian (TTS_COMMAND ... DTMF_COMMAND)
//   4       4      resultCode  unsigned 32-bit little-endian (RC_SUCCESS 0, RC_FAIL 1)
//   8       8      payloadLen  unsigned 64-bit little-endian: audio bytes after the record
//   16      20     agentName   text, cut to 20 bytes, zero-padded
//   36      50     telNo       text, cut to 50 bytes, zero-padded
#pragma once

#include <cstddef>

namespace vek {

// Size of one command record.
inline constexpr std::size_t RESPONSE_DATA_LEN = 86;

namespace responsecs {

inline constexpr std::size_t COMMAND_POS = 0;
inline constexpr std::size_t COMMAND_LEN = 4;
inline constexpr std::size_t RESULTCODE_POS = 4;
inline constexpr std::size_t RESULTCODE_LEN = 8;
inline constexpr std::size_t PAYLOADLEN_POS = 8;
inline constexpr std::size_t PAYLOADLEN_LEN = 16;
inline constexpr std::size_t AGENTNAME_POS = 16;
inline constexpr std::size_t AGENTNAME_LEN = 36;
inline constexpr std::size_t TELNO_POS = 36;
inline constexpr std::size_t TELNO_LEN = 86;

static_assert(TELNO_LEN == RESPONSE_DATA_LEN);

}  // namespace responsecs
}  // namespace vek
