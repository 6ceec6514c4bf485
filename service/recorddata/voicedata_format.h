// Byte layout of one voice packet (340 bytes, 20 ms of one direction of a call). The gateway
// sends one every 20 ms per direction.
//
//   offset  width  field       encoding
//   0       2      ServerID    unsigned 16-bit little-endian
//   2       8      CreateTime  signed 64-bit little-endian
//   10      4      Station     unsigned 32-bit little-endian (kept as its decimal text)
//   14      4      Seq         unsigned 32-bit little-endian
//   18      1      Type        0 = receive side (the caller, "RX"), 1 = transmit side ("TX")
//   19      1      Codec       one byte (kept as "[%d]")
//   20      320    Payload     160 samples of 16-bit signed little-endian PCM, 8000 Hz, mono
//
// Each field is named by its start (`_POS`) and end (`_LEN`) position: [X_POS, X_LEN).
#pragma once

#include <cstddef>

namespace vek {

// Size of one voice packet.
inline constexpr std::size_t VOICE_DATA_LEN = 340;

inline constexpr std::size_t vcSERVERID_POS = 0;
inline constexpr std::size_t vcSERVERID_LEN = 2;
inline constexpr std::size_t vcCREATETIME_POS = 2;
inline constexpr std::size_t vcCREATETIME_LEN = 10;
inline constexpr std::size_t vcSTATION_POS = 10;
inline constexpr std::size_t vcSTATION_LEN = 14;
inline constexpr std::size_t vcSEQUENCE_POS = 14;
inline constexpr std::size_t vcSEQUENCE_LEN = 18;
inline constexpr std::size_t vcTYPE_POS = 18;
inline constexpr std::size_t vcTYPE_LEN = 19;
inline constexpr std::size_t vcCODEC_POS = 19;
inline constexpr std::size_t vcCODEC_LEN = 20;
inline constexpr std::size_t vcPAYLOAD_POS = 20;
inline constexpr std::size_t vcPAYLOAD_LEN = 340;

static_assert(vcPAYLOAD_LEN == VOICE_DATA_LEN);

}  // namespace vek
