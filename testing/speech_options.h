// The options the speech tests hand to the capture and the synthesizer.
#pragma once

#include <string>

#include "stt/stt.h"
#include "vekconf/vekconf.h"

namespace vektest {

// Capture options for the engine `sttName` (at 127.0.0.1:1), saving unless `saveYn` is "N".
inline vek::STTOptions CaptureOptions(std::string sttName, const std::string& saveYn = "Y") {
  vek::STTOptions options;
  options.engine.Name = std::move(sttName);
  options.engine.SrcIP = "127.0.0.1";
  options.engine.Port = 1;
  options.saveVoice = saveYn != "N";
  return options;
}

inline vek::TTSConfig TtsConf(std::string name, std::string voice = "", std::string ip = "",
                              int port = 0) {
  vek::TTSConfig c;
  c.Value = true;
  c.Name = std::move(name);
  c.Voice = std::move(voice);
  c.SrcIP = std::move(ip);
  c.Port = port;
  c.CacheMiB = 0;  // engine tests reach the engine every time
  return c;
}

}  // namespace vektest
