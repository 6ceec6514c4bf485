// Voice packets for the capture's tests: 16-bit little-endian samples of one constant level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recorddata/recorddata.h"

namespace vektest {

// 160 samples of `level` (or `bytes` bytes of them), kept alive for the header that refers to it.
struct ConstantPacket {
  std::vector<uint8_t> payload;
  vek::VoiceDataHDR hdr;
  explicit ConstantPacket(int16_t level, std::size_t bytes = 320) : payload(bytes) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      payload[i] = static_cast<uint8_t>(level & 0xFF);
      payload[i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(level) >> 8) & 0xFF);
    }
    hdr.Payload = payload;
  }
};

}  // namespace vektest
