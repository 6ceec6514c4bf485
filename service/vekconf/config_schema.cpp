/*
 * Holds the configuration's table as a constexpr array and answers lookups in it. ConfigReader
 * asks FindConfigField for the row of each value it judges and passes that row to JudgeValue,
 * which works from its kind, bounds and choices. For an element that ConfigElementIsClosed names,
 * the reader also walks ConfigSchema to list the attributes it takes. The table is fixed at
 * compile time, so the pointers and spans handed out stay valid for the whole run and lookups need
 * no locking.
 */
#include "vekconf/config_schema.h"

#include <cstring>

#include "vekconf/config_defaults.h"

namespace vek {

namespace {

using K = ConfigValueKind;
// The one strictness that makes ConfigReader::Check judge a value during the reading; the other
// two pass through it.
constexpr ConfigStrictness kRefuse = ConfigStrictness::Refuse;
// Carried by the Address rows and by the Port rows except CONSOLE's, which is kRefuse: a console
// port of 70000 already fails the reading with "must be 0 to 65535".
constexpr ConfigStrictness kRefuseAtLine = ConfigStrictness::RefuseAtLine;
// The same as the default in ConfigField. It is written out only in rows that go on to give
// choices, because a positional initializer cannot skip a member.
constexpr ConfigStrictness kWarn = ConfigStrictness::Warn;

// The rows keep only spans over these arrays, so the arrays must have static storage, as they do
// at namespace scope.
constexpr const char* kRecordsBackends[] = {"sqlite", "postgresql"};
// The order shows in the message: JoinNames lists the choices as they stand here, "one of energy,
// vad".
constexpr const char* kListenEndpoints[] = {"energy", "vad"};
constexpr const char* kListenBargeIns[] = {"off", "stop"};
// Given to rows of kind AgentAction, which JudgeValue lets through, so an action outside this list
// does not stop the reading. The same holds for the BotFailAction rows and the list below.
constexpr const char* kAgentActions[] = {"voicegateway", "voicecapture"};
// IsConfigChoice compares exactly, case included: "end" is not "END".
constexpr const char* kBotFailActions[] = {"END", "TRANSFER"};

// Elements whose attributes are all in the table: another one stops start-up.
constexpr const char* kClosedElements[] = {"LISTEN"};

// Members stand in the order of ConfigField, and a row ends at the last one it needs; the rest
// take their defaults. To reach a later member the ones between must be filled: LISTEN silence
// writes {} for the choices to get to its bounds, RECORDS backend writes 0, 0 and "" to get to its
// wording. A null attr means the element's own text, so LOG/PATH is a text while LOG/ROTATE size
// is an attribute. Keep each pair of element and attr unique, since the lookup takes the first
// match and a second row would never be found.
constexpr ConfigField kSchema[] = {
    {"", "version", K::Text},
    {"INFO", nullptr, K::Element},
    {"INFO/TENENTID", nullptr, K::Text},
    {"INFO/SERVERID", nullptr, K::Int},
    {"INFO/SERVERIP", nullptr, K::Address, kRefuseAtLine},
    {"LOG", nullptr, K::Element},
    {"LOG/PATH", nullptr, K::LogDir},
    {"LOG/DISKLIMIT", nullptr, K::NonNegative},
    {"LOG/LEVEL", nullptr, K::LogLevel},
    {"LOG/OUTPUT", nullptr, K::Text},
    {"LOG/ROTATE", "size", K::Text},  // not a number: the default (30)
    {"LOG/ROTATE", "num", K::Text},
    {"LOG/ROTATE", "yesno", K::Text},
    {"LOG/DELPERIOD", "day", K::NonNegative},
    {"LOG/DELPERIOD", "hour", K::Hour},
    {"SERVER", "channels", K::NonNegative, kRefuse},
    {"SERVER", "drain", K::NonNegative, kRefuse},
    {"SERVER/CALLSIGNAL", "port", K::Port, kRefuseAtLine},
    {"SERVER/CALLSIGNAL", "ip", K::Address, kRefuseAtLine},
    {"SERVER/CALLSIGNAL", "maxconn", K::NonNegative, kRefuse},
    {"SERVER/VOICE", "port", K::Port, kRefuseAtLine},
    {"SERVER/VOICE", "ip", K::Address, kRefuseAtLine},
    {"SERVER/VOICE", "maxconn", K::NonNegative, kRefuse},
    {"VOICESAVE", nullptr, K::Element},
    {"VOICESAVE/SAVEYN", nullptr, K::Text},
    {"VOICESAVE/PATH", nullptr, K::VoiceDir},
    {"VOICESAVE/DELVPERIOD", "vday", K::NonNegative},
    {"VOICESAVE/DELVPERIOD", "vhour", K::Hour},
    {"HEARTBEAT", "value", K::Bool},
    {"HEARTBEAT", "interval", K::Int},
    {"HEARTBEAT", "srcIP", K::Address, kRefuseAtLine},
    {"HEARTBEAT", "port", K::Port, kRefuseAtLine},
    {"HTTP", "value", K::Bool},
    {"HTTP", "port", K::Port, kRefuseAtLine},
    {"HTTP", "srcIP", K::Address, kRefuseAtLine},
    {"HTTP", "readyNeedsBot", K::Bool},
    {"HTTP", "bind", K::Address, kRefuseAtLine},
    {"HTTP", "testing", K::Bool},
    {"RECORDS", "backend", K::Choice, kRefuse, kRecordsBackends, 0, 0, "", "sqlite or postgresql"},
    {"RECORDS", "path", K::Text},
    {"RECORDS", "dsn", K::Text},
    {"RECORDS", "retention", K::NonNegative, kRefuse},
    {"RECORDS", "showdigits", K::Bool},
    {"RECORDS", "queue", K::Positive, kRefuse},
    {"CONSOLE", "ip", K::Address, kRefuseAtLine},
    {"CONSOLE", "port", K::Port, kRefuse},
    {"CONSOLE", "token", K::Text},
    {"LISTEN", "endpoint", K::Choice, kRefuse, kListenEndpoints},
    {"LISTEN",
     "silence",
     K::Range,
     kRefuse,
     {},
     kListenSilenceMinMs,
     kListenSilenceMaxMs,
     "milliseconds"},
    {"LISTEN", "bargein", K::Choice, kRefuse, kListenBargeIns},
    {"STT", "value", K::Bool},
    {"STT", "name", K::SttName},
    {"STT", "port", K::Port, kRefuseAtLine},
    {"STT", "srcIP", K::Address, kRefuseAtLine},
    {"STT", "auth", K::Text},
    {"STT", "lang", K::Text},
    {"STT", "model", K::Text},         // SPHINX: the acoustic model's folder
    {"STT", "dict", K::Text},          // SPHINX: the pronunciation dictionary
    {"STT", "lm", K::Text},            // SPHINX: the language model
    {"STT", "grammar", K::Text},       // SPHINX: a JSGF grammar in place of the language model
    {"STT", "decoders", K::Positive},  // SPHINX: decoders loaded at start-up
    {"TTS", "value", K::Bool},
    {"TTS", "name", K::TtsName},
    {"TTS", "port", K::Port, kRefuseAtLine},
    {"TTS", "srcIP", K::Address, kRefuseAtLine},
    {"TTS", "voice", K::Text},
    {"TTS", "lang", K::Text},
    {"TTS", "cache", K::NonNegative, kRefuse},
    {"COMMAND", "value", K::Bool},
    {"COMMAND", "port", K::Port, kRefuseAtLine},
    {"COMMAND", "srcIP", K::Address, kRefuseAtLine},
    {"VGWCOMMAND", "value", K::Bool},
    {"VGWCOMMAND", "ip", K::Address, kRefuseAtLine},
    {"VGWCOMMAND", "port", K::Port, kRefuseAtLine},
    {"AGENT", "name", K::Text},
    {"AGENT", "value", K::Bool},
    {"AGENT", "transport", K::Text},
    {"AGENT", "port", K::Int},
    {"AGENT", "action", K::AgentAction, kWarn, kAgentActions},
    {"AGENT/BOT", "action", K::Text},
    {"AGENT/BOT", "custtel", K::Text},
    {"AGENT/BOT", "ip", K::Address, kRefuseAtLine},
    {"AGENT/BOT", "port", K::Port, kRefuseAtLine},
    {"AGENT/BOT", "url1", K::Text},
    {"AGENT/BOT", "url2", K::Text},
    {"AGENT/WEBSOCKET", "ip", K::Address, kRefuseAtLine},
    {"AGENT/WEBSOCKET", "port", K::Port, kRefuseAtLine},
    {"AGENT/WEBSOCKET", "path", K::Text},
    {"AGENT/BOTFAIL", "action", K::BotFailAction, kWarn, kBotFailActions},
    {"AGENT/BOTFAIL", "telNo", K::Text},
    {"AGENT/BOTFAIL", "announcement", K::Text},
    {"SESSIONEXPIRED", "sec", K::NonNegative},
    {"DTMFEND", "signal", K::Text},
    {"EXCEPT", nullptr, K::Element},
    {"EXCEPT/TESTINFO", "value", K::Bool},
    {"EXCEPT/TESTINFO", "type", K::Text},
    {"EXCEPT/TESTINFO", "resultCode", K::Int},
    {"EXCEPT/TESTINFO", "token", K::Text},
    {"EXCEPT/TESTINFO", "action", K::Text},
    {"EXCEPT/TESTINFO", "announcement", K::Text},
    {"EXCEPT/TESTINFO", "bargein", K::Text},
    {"EXCEPT/TESTINFO", "recodingfile", K::Text},
    {"EXCEPT/TESTINFO", "sttmaxtime", K::Int},
    {"DNIS", "dnis", K::Text},
    {"DNIS/SCENARIOORDER", "method", K::Text},
    {"DNIS/SCENARIOORDER", "value", K::Text},
    {"DNIS/SCENARIOORDER", "bargeIn", K::Text},
    {"DNIS/SCENARIOORDER", "sttMaxTime", K::Int},
    {"DNIS/SCENARIOORDER", "timeValue", K::Bool},
    {"DNIS/SCENARIOORDER", "timesleep", K::Int},
    {"DNIS/SCENARIOORDER", "endcharacter", K::Text},
    {"DNIS/SCENARIOORDER", "voiceName", K::Int},
    {"DNIS/SCENARIOORDER", "speed", K::Int},
    {"DNIS/SCENARIOORDER", "volume", K::Int},
    {"DNIS/SCENARIOORDER", "pitch", K::Int},
    {"DNIS/SCENARIOORDER", "maxWaitTime", K::Int},
    {"DNIS/SCENARIOORDER", "maxDigit", K::Int},
    {"DNIS/SCENARIOORDER", "digitTerm", K::Int},
    {"DNIS/SCENARIOORDER", "apath", K::Text},
    {"TIMESLEEP", "value", K::Bool},
    {"TIMESLEEP", "sec", K::Int},
    {"BOTFAIL", "action", K::BotFailAction, kWarn, kBotFailActions},
    {"BOTFAIL", "telNo", K::Text},
    {"BOTFAIL", "announcement", K::Text},
};

}  // namespace

std::span<const ConfigField> ConfigSchema() { return kSchema; }

// A linear scan over the rows. The element has to be the full path below ZIVAZ: "CALLSIGNAL" alone
// finds nothing, "SERVER/CALLSIGNAL" does.
const ConfigField* FindConfigField(std::string_view element, const char* attr) {
  for (const ConfigField& f : kSchema) {
    if (element != f.element) continue;
    // A null `attr` matches only a row whose attr is null too. std::strcmp must not be given a
    // null pointer, so f.attr is tested first; without that, looking up "size" on an element that
    // also has a text row would be undefined.
    if (attr == nullptr ? f.attr == nullptr : f.attr != nullptr && std::strcmp(attr, f.attr) == 0)
      return &f;
  }
  // What null means is up to the caller: ConfigReader::Check has nothing to judge then, while
  // ConfigReader::Closed reports the attribute as unknown.
  return nullptr;
}

// An element that is not listed is open, and its unknown attributes do not fail the reading.
// Adding a path to kClosedElements makes every attribute without a row an error there, so its rows
// must be complete first.
bool ConfigElementIsClosed(std::string_view element) {
  for (const char* closed : kClosedElements) {
    if (element == closed) return true;
  }
  return false;
}

}  // namespace vek
