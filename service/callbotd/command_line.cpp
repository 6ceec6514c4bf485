/*
 * Turns the callbotd command line into an exit status: the shared cli helpers get the first look,
 * and only --check-config is handled here, by passing its optional FILE and the environment to
 * CheckConfigCommand.
 */
#include "callbotd/command_line.h"

#include <string>
#include <string_view>
#include <vector>

#include "callbotd/config_gate.h"
#include "vekcli/vekcli.h"

namespace vek {

namespace {

constexpr const char* kUsage =
    "Usage: callbotd [--check-config [FILE] | --help | --version]\n"
    "\n"
    "Without options: the voice-bot daemon. The home directory comes from the environment\n"
    "variable ZIVAZ_ROOT and the configuration from $ZIVAZ_ROOT/config/vekbot.xml.\n"
    "\n"
    "  --check-config [FILE]  read and check the configuration (FILE, default the one of\n"
    "                         ZIVAZ_ROOT) as start-up would, print each problem as\n"
    "                         FILE:LINE:COLUMN: element: what is wrong, what is allowed;\n"
    "                         exit 0 when it is clean (warnings allowed), 2 when not\n"
    "  --help                 this text\n"
    "  --version              the version of the build\n";

constexpr cli::Program kProgram{"callbotd", kUsage};

}  // namespace

int RunCallbotdCommand(int argc, char** argv, char** environment) {
  if (auto status = cli::StandardOptions(argc, argv, kProgram)) return *status;
  // Reading argv[1] relies on argc being at least 2 whenever StandardOptions yields no status.
  std::string_view first = argv[1];
  if (first != "--check-config") return cli::UnknownOption(kProgram, first);
  // Skips the program name and the option, so "callbotd --check-config a.xml" (argc 3) leaves one
  // entry and argc 2 leaves none.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (args.size() > 1) return cli::UsageError(kProgram, "--check-config takes one FILE at most");
  // rfind with position 0 is a prefix test, so a file named "-x.xml" has to be given as
  // "./-x.xml".
  if (!args.empty() && args[0].rfind("-", 0) == 0) return cli::UnknownOption(kProgram, args[0]);
  return CheckConfigCommand(args, environment);
}

}  // namespace vek
