/*
 * Decides whether a configuration value is allowed and words the reason when it is not. JudgeValue
 * switches on the kind of the row and parses with the reader's own ParseConfigInt and
 * ParseConfigBool, so judging and reading agree on what a number or a boolean is. RecordsProblem
 * and ConsoleProblem cover rules that need two attributes at once. The remaining helpers are
 * shared with the reader and the sanitizing, and nothing here keeps state between calls.
 */
#include "vekconf/config_values.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "vekconf/config_reader.h"

namespace vek {

namespace {

using K = ConfigValueKind;

// Compares the text only; no name is resolved, and an empty address does not count as loopback.
bool IsLoopback(const std::string& ip) {
  return ip == "localhost" || ip == "::1" || ip.rfind("127.", 0) == 0;
}

std::optional<ValueProblem> NotANumber(const std::string& value) {
  return ValueProblem{"\"" + value + "\" is not a number, a decimal integer is needed",
                      "\"" + value + "\" is not a decimal integer"};
}

}  // namespace

bool IsConfigChoice(const ConfigField& field, std::string_view value) {
  return std::find(field.choices.begin(), field.choices.end(), value) != field.choices.end();
}

// The comparison is exact, so an empty value and "n" both mean saving.
bool SavesRecordings(std::string_view saveYn) { return saveYn != "N"; }

std::string UnderHome(const std::string& path, const std::string& homeDir) {
  // The empty test must come first, as front() on an empty string is undefined. An empty path
  // yields `homeDir` with a slash after it.
  if (path.empty() || path.front() != '/') return homeDir + "/" + path;
  return path;
}

std::string JoinNames(std::span<const char* const> names) {
  std::string out;
  for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

std::optional<std::string> AddressProblem(const std::string& value) {
  // Empty means not set and is no problem here.
  if (value.empty()) return std::nullopt;
  // Text made only of digits and dots is held to the IPv4 form, so "10.1" is refused instead of
  // passing as a host name.
  const bool dotted = std::all_of(value.begin(), value.end(),
                                  [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (!dotted) {
    const bool hostChars = std::all_of(value.begin(), value.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    });
    if (hostChars) return std::nullopt;
    return "\"" + value + "\" is neither a host name nor an IPv4 address";
  }
  std::vector<std::string> octets;
  std::stringstream in(value);
  for (std::string part; std::getline(in, part, '.');) octets.push_back(part);
  // std::getline yields no part after a final dot. Without this line "1.2.3.4." would count as
  // four octets and pass; with it there are five.
  if (value.back() == '.') octets.push_back("");
  const std::string allowed = ", an IPv4 address is four octets 0 to 255 (like 192.168.0.10)";
  if (octets.size() != 4) return value + " is not an IPv4 address" + allowed;
  for (const auto& o : octets) {
    // The first two tests guard std::stoi, which throws on an empty string and on digits too long
    // for an int.
    if (o.empty() || o.size() > 3 || std::stoi(o) > 255) {
      return value + " is not an IPv4 address: octet " + (o.empty() ? "\"\"" : o) +
             " is out of range" + allowed;
    }
  }
  return std::nullopt;
}

// For the numeric kinds an empty value parses as 0, so it passes as a port or an hour but fails
// Positive, and fails Range when the minimum is above 0.
std::optional<ValueProblem> JudgeValue(const ConfigField& field, const std::string& value) {
  int n = 0;
  switch (field.kind) {
    case K::Int:
      if (!ParseConfigInt(value, n)) return NotANumber(value);
      return std::nullopt;
    case K::NonNegative:
      if (!ParseConfigInt(value, n)) return NotANumber(value);
      if (n < 0)
        return ValueProblem{value + " is negative, 0 or more is needed", "must not be negative"};
      return std::nullopt;
    case K::Positive:
      if (!ParseConfigInt(value, n)) return NotANumber(value);
      if (n < 1)
        return ValueProblem{value + " is too small, 1 or more is needed", "must be at least 1"};
      return std::nullopt;
    case K::Range:
      if (!ParseConfigInt(value, n)) return NotANumber(value);
      // Both bounds are allowed: for LISTEN silence 20 and 5000 pass, and 19 gives "19 is outside
      // 20-5000 (milliseconds)".
      if (n < field.min || n > field.max) {
        std::string what =
            fmt::format("{} is outside {}-{} ({})", n, field.min, field.max, field.unit);
        return ValueProblem{what, what};
      }
      return std::nullopt;
    case K::Bool: {
      bool b = false;
      if (ParseConfigBool(value, b)) return std::nullopt;
      return ValueProblem{
          "\"" + value + "\" is not a boolean, true or false (or 1/0, t/f, TRUE/FALSE)",
          "\"" + value + "\" is not a boolean"};
    }
    case K::Port:
      if (!ParseConfigInt(value, n)) return NotANumber(value);
      if (n < 0 || n > 65535)
        return ValueProblem{value + " is out of range, a port is 1 to 65535 (0: none)",
                            "must be 0 to 65535"};
      return std::nullopt;
    case K::Address:
      if (auto why = AddressProblem(value)) return ValueProblem{*why, *why};
      return std::nullopt;
    case K::Hour:
      if (!ParseConfigInt(value, n)) return NotANumber(value);
      if (n < 0 || n > 23)
        return ValueProblem{value + " is out of range, a local hour is 0 to 23", "must be 0 to 23"};
      return std::nullopt;
    case K::Choice:
      // An empty value is refused like any other that is not among the choices, which is how a
      // missing required attribute fails when it is judged as empty.
      if (IsConfigChoice(field, value)) return std::nullopt;
      {
        std::string what = "\"" + value + "\" is not " +
                           (field.allowed ? field.allowed : "one of " + JoinNames(field.choices));
        return ValueProblem{what, what};
      }
    // These kinds are listed rather than left to a default label, so a compiler that warns about
    // unhandled enumerators points here when a kind is added.
    case K::Element:
    case K::Text:
    case K::LogLevel:
    case K::LogDir:
    case K::VoiceDir:
    case K::SttName:
    case K::TtsName:
    case K::AgentAction:
    case K::BotFailAction:
      return std::nullopt;
  }
  return std::nullopt;
}

// Only postgresql needs the dsn; other backends pass whatever it holds.
std::optional<AttributeProblem> RecordsProblem(const std::string& backend, const std::string& dsn) {
  if (backend == "postgresql" && dsn.empty())
    return AttributeProblem{"dsn", "required with backend postgresql"};
  return std::nullopt;
}

std::optional<AttributeProblem> ConsoleProblem(const std::string& ip, const std::string& token) {
  // The records hold callers' numbers and words: off the loopback, nobody reads them unasked.
  if (!IsLoopback(ip) && token.empty())
    return AttributeProblem{"token", "required on an address other than loopback (" + ip + ")"};
  return std::nullopt;
}

}  // namespace vek
