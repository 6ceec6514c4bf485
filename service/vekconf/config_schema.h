// What the configuration file may hold, as one table: each element, its attributes and the text
// of leaf elements, with the kind of value each takes, its bounds or allowed values, and whether
// start-up refuses a value outside them. The reading (vekconf.cpp, through ConfigReader) and the
// check (`--check-config`, config_check.cpp) both judge every value by its row here, with the one
// judgement of config_values.h. A new setting is one row here besides the reading in vekconf.cpp.
#pragma once

#include <span>
#include <string_view>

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
  Choice,  // one of `choices`, exactly
  Range,   // decimal integer, `min` to `max` (in `unit`)
};

// What start-up does with a value its row does not allow.
enum class ConfigStrictness {
  Warn,    // reads it as it is; the check reports it and start-up logs the check's line
  Refuse,  // the reading fails with the row's reason: the service does not start
  // The reading takes it, then start-up refuses it with the check's line (FILE:LINE:COLUMN) as
  // the reason: ports and addresses, which would otherwise wrap around into other ones.
  RefuseAtLine,
};

struct ConfigField {
  const char* element;  // path below ZIVAZ, "" for ZIVAZ itself: "SERVER/CALLSIGNAL"
  const char* attr;     // nullptr: the element's text (or the element alone, for Element)
  ConfigValueKind kind;
  ConfigStrictness strictness = ConfigStrictness::Warn;
  std::span<const char* const> choices = {};  // Choice
  int min = 0;                                // Range
  int max = 0;
  const char* unit = "";
  // Choice: how the reasons name the allowed values; nullptr: "one of a, b".
  const char* allowed = nullptr;
};

std::span<const ConfigField> ConfigSchema();

// The row of attribute `attr` (nullptr: the text) of the element at `element` (below ZIVAZ, as in
// the table), or nullptr when the table has none.
const ConfigField* FindConfigField(std::string_view element, const char* attr);

// Whether the element at `element` takes no attribute outside the table (start-up refuses one).
bool ConfigElementIsClosed(std::string_view element);

}  // namespace vek
