/*
 * Gives the answers the programs share: usage and version go to standard output with status 0,
 * mistakes to standard error with kExitUsage. The functions return the status and leave the exit
 * to main.
 */
#include "vekcli/vekcli.h"

#include <cstdio>

namespace vek::cli {

const char* BuildVersion() { return VEK_BUILD_VERSION; }

std::optional<int> StandardOptions(int argc, char** argv, const Program& program) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A --help or --version after "--" is left to the program.
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::fputs(program.usage, stdout);
      std::fflush(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", program.name, BuildVersion());
      std::fflush(stdout);
      return 0;
    }
  }
  return std::nullopt;
}

int UsageError(const Program& program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n\n%s", program.name, problem.c_str(), program.usage);
  std::fflush(stderr);
  return kExitUsage;
}

int UnknownOption(const Program& program, std::string_view arg) {
  return UsageError(program, "unknown option " + std::string(arg));
}

}  // namespace vek::cli
