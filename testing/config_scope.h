// The process configuration (gVekConfig) for the length of a test, and the small configuration
// records the speech tests build.
#pragma once

#include <string>

#include "vekconf.h"

namespace vektest {

// Publishes a configuration as gVekConfig while the value lives (nullptr: none at all).
class ConfigInstalled {
 public:
  explicit ConfigInstalled(vek::VekConfig* config) : previous_(vek::gVekConfig) {
    vek::gVekConfig = config;
  }
  ~ConfigInstalled() { vek::gVekConfig = previous_; }
  ConfigInstalled(const ConfigInstalled&) = delete;
  ConfigInstalled& operator=(const ConfigInstalled&) = delete;

 private:
  vek::VekConfig* previous_;
};

// A configuration of its own with the given recogniser and voice-save switch, published as
// gVekConfig while the value lives.
class ConfigScope {
 public:
  explicit ConfigScope(std::string sttName, std::string saveYn = "Y") {
    conf.STT.Name = std::move(sttName);
    conf.STT.SrcIP = "127.0.0.1";
    conf.STT.Port = 1;
    conf.Voice.SaveYn = std::move(saveYn);
  }
  ConfigScope(const ConfigScope&) = delete;
  ConfigScope& operator=(const ConfigScope&) = delete;

  vek::VekConfig conf;

 private:
  ConfigInstalled installed_{&conf};
};

inline vek::TTSConfig TtsConf(std::string name, std::string voice = "", std::string ip = "",
                              int port = 0) {
  vek::TTSConfig c;
  c.Value = true;
  c.Name = std::move(name);
  c.Voice = std::move(voice);
  c.SrcIP = std::move(ip);
  c.Port = port;
  return c;
}

}  // namespace vektest
