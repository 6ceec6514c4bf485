// The options of a program, declared once and read the same way by every simulator: "--name VALUE"
// or "--name=VALUE" for an option that takes a value, "--name" alone for a flag, "--help" and "-h"
// for the usage. Each option says where its value goes; a number is checked against its range.
//
//   bool quiet = false;
//   uint16_t port = 8090;
//   vek::cli::OptionParser options;
//   options.Flag("--quiet", &quiet).Integer("--port", &port, 0, 65535);
//   if (auto status = vek::cli::ParseCommandLine(argc, argv, kProgram, options)) return *status;
//
// The first mistake ends the reading: "unknown option --x", "--port needs a value", "bad value for
// --port: x (0 to 65535)", "--quiet takes no value", or what an option's own reader said.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vekcli/vekcli.h"

namespace vek::cli {

// The whole of `text` as a whole number from min to max (decimal, an optional minus), or nothing.
std::optional<long long> ToInteger(std::string_view text, long long min, long long max);
// The whole of `text` as a number from min to max ("2.5", "-30"), or nothing.
std::optional<double> ToNumber(std::string_view text, double min, double max);

class OptionParser {
 public:
  // An option's own reader: takes the value, returns "" or what is wrong with it (the whole
  // message: "--voice must be tone or espeak").
  using Reader = std::function<std::string(const std::string& value)>;

  // "--name" sets *on.
  OptionParser& Flag(std::string name, bool* on);
  // "--name" runs `then` (a flag with a consequence: "--no-udp", "--echo-user").
  OptionParser& Flag(std::string name, std::function<void()> then);
  // "--name TEXT" stores the text.
  OptionParser& Text(std::string name, std::string* out);
  // "--name TEXT", repeatable: each value is appended.
  OptionParser& Texts(std::string name, std::vector<std::string>* out);
  // "--name N": a whole number from min to max.
  template <class Int>
  OptionParser& Integer(std::string name, Int* out, long long min, long long max);
  // "--name VALUE" read by the option's own reader.
  OptionParser& Value(std::string name, Reader read);

  // Reads the arguments (without the program's name). Returns "" or the first mistake.
  std::string Parse(const std::vector<std::string>& args);

  // After Parse: whether --help or -h was given, and whether an option was.
  bool Help() const { return help_; }
  bool Given(std::string_view name) const { return given_.count(std::string(name)) != 0; }
  const std::set<std::string>& AllGiven() const { return given_; }

 private:
  struct Option {
    bool takesValue = false;
    Reader read;  // for a flag: called with ""
  };
  static std::string BadValue(const std::string& name, const std::string& value, long long min,
                              long long max);

  std::map<std::string, Option, std::less<>> options_;
  std::set<std::string> given_;
  bool help_ = false;
};

template <class Int>
OptionParser& OptionParser::Integer(std::string name, Int* out, long long min, long long max) {
  static_assert(std::is_integral_v<Int>);
  std::string shown = name;
  return Value(std::move(name), [out, min, max, shown](const std::string& value) {
    std::optional<long long> n = ToInteger(value, min, max);
    if (!n) return BadValue(shown, value, min, max);
    *out = static_cast<Int>(*n);
    return std::string();
  });
}

// Runs `options` over argv: --help, -h and --version as StandardOptions (before any other), then
// the program's options; a mistake prints "NAME: MISTAKE" and the usage on standard error. Returns
// the exit status for main to return (0 after --help or --version, kExitUsage after a mistake), or
// nothing when the program goes on.
std::optional<int> ParseCommandLine(int argc, char** argv, const Program& program,
                                    OptionParser& options);

}  // namespace vek::cli
