// What the configuration file may hold, as one table that the check walks: each element, its
// attributes and the text of leaf elements, with the kind of value each takes. A new setting
// is one row here besides the reading in vekconf.cpp.
#pragma once

#include <span>

namespace vek {

enum class ConfigValueKind {
  Element,      // a known element with no value of its own
  Text,         // any text
  Int,          // decimal integer
  NonNegative,  // decimal integer, 0 or more
  Positive,     // decimal integer, 1 or more
  Bool,
  Port,     // 0 to 65535; 0: none
  Address,  // a host name, or a dotted IPv4 address with four octets 0 to 255
  Hour,     // 0 to 23
  LogLevel,
  LogDir,    // the log directory (relative: under the home)
  VoiceDir,  // the recording directory (relative: the working directory)
  SttName,
  TtsName,
  AgentAction,  // voicegateway, voicecapture
  BotFailAction,
};

struct ConfigField {
  const char* element;  // path below ZIVAZ, "" for ZIVAZ itself: "SERVER/CALLSIGNAL"
  const char* attr;     // nullptr: the element's text (or the element alone, for Element)
  ConfigValueKind kind;
};

std::span<const ConfigField> ConfigSchema();

}  // namespace vek
