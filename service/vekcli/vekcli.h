// The command line every program of the project shares: --help and -h print the usage on standard
// output, --version prints the program's name and the version of the build, and an unknown option
// is an error that prints the usage on standard error. Each program declares its own options with
// the one option reader of option_parser.h; these few rules are here once so that they read the
// same everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vek::cli {

// The exit status of a command-line mistake (an unknown option, a missing or bad value).
inline constexpr int kExitUsage = 2;

struct Program {
  const char* name;   // as the user types it: "callbotd", "botsim"
  const char* usage;  // the whole --help text, ending with a line break
};

// The version of the build (the project's version), the same for every program.
const char* BuildVersion();

// Looks at the first argument that is --help, -h or --version (before a "--"): prints the usage
// or "NAME VERSION" on standard output and returns 0, which the program returns from main. Returns
// nothing when there is neither, and the program goes on with its own options.
std::optional<int> StandardOptions(int argc, char** argv, const Program& program);

// "NAME: unknown option ARG", a blank line and the usage on standard error; returns kExitUsage.
int UnknownOption(const Program& program, std::string_view arg);

// "NAME: PROBLEM", a blank line and the usage on standard error; returns kExitUsage.
int UsageError(const Program& program, const std::string& problem);

}  // namespace vek::cli
