// The one judgement of a configuration value by its row of the table (config_schema.h), used by
// the reading at start-up and by `--check-config`: each rule is written here once, with the two
// ways of saying what is wrong (the check's sentence names the value and what is allowed; the
// reading's is the one start-up has always printed after "Config File Unmarshal Error").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vekconf/config_schema.h"

namespace vek {

struct ValueProblem {
  std::string check;    // "-1 is negative, 0 or more is needed"
  std::string startup;  // "must not be negative" (after "SERVER attribute channels: ")
};

// What is wrong with `value` for a row of kind `field.kind`, or nothing. The kinds that need the
// names start-up knows (log levels, engines) and the actions are judged by the check alone.
std::optional<ValueProblem> JudgeValue(const ConfigField& field, const std::string& value);

// Why a dotted number is not an IPv4 address, or nothing when it is one (or is a host name).
std::optional<std::string> AddressProblem(const std::string& value);

// The rules between attributes of one element, for RECORDS and CONSOLE: the attribute that is
// wrong and why, or nothing.
struct AttributeProblem {
  const char* attr;
  std::string what;  // "required with backend postgresql"
};
std::optional<AttributeProblem> RecordsProblem(const std::string& backend, const std::string& dsn);
std::optional<AttributeProblem> ConsoleProblem(const std::string& ip, const std::string& token);

// Whether `value` is one of `field.choices`.
bool IsConfigChoice(const ConfigField& field, std::string_view value);

// VOICESAVE/SAVEYN: utterances are saved unless it is exactly "N".
bool SavesRecordings(std::string_view saveYn);

// A path of the file as the service takes it: relative ones (and none) under `homeDir`.
std::string UnderHome(const std::string& path, const std::string& homeDir);

// "a, b, c"
std::string JoinNames(std::span<const char* const> names);

}  // namespace vek
