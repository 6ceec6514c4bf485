// Test helpers of the capture: packets of a constant level and a configuration in effect for the
// length of a test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recorddata.h"
#include "vekconf.h"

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

// Publishes a configuration as gVekConfig while the value lives.
class ConfigScope {
 public:
  explicit ConfigScope(std::string sttName, std::string saveYn = "Y") {
    conf.STT.Name = std::move(sttName);
    conf.STT.SrcIP = "127.0.0.1";
    conf.STT.Port = 1;
    conf.Voice.SaveYn = std::move(saveYn);
    previous_ = vek::gVekConfig;
    vek::gVekConfig = &conf;
  }
  ~ConfigScope() { vek::gVekConfig = previous_; }
  ConfigScope(const ConfigScope&) = delete;
  ConfigScope& operator=(const ConfigScope&) = delete;

  vek::VekConfig conf;

 private:
  vek::VekConfig* previous_ = nullptr;
};

}  // namespace vektest
