// Test helpers of the capture: packets of a constant level and capture options.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recorddata.h"
#include "stt.h"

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

// Capture options for the engine `sttName` (at 127.0.0.1:1), saving unless `saveYn` is "N".
inline vek::STTOptions CaptureOptions(std::string sttName, const std::string& saveYn = "Y") {
  vek::STTOptions options;
  options.engine.Name = std::move(sttName);
  options.engine.SrcIP = "127.0.0.1";
  options.engine.Port = 1;
  options.saveVoice = saveYn != "N";
  return options;
}

}  // namespace vektest
