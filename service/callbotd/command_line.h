// callbotd's command line. Without arguments the program is the daemon; the options only ask it
// about itself and its configuration, and never start the service.
#pragma once

namespace vek {

// Handles `--help`, `--version`, `--check-config [FILE]` and an unknown option (an error with
// the usage). Returns the exit status.
int RunCallbotdCommand(int argc, char** argv, char** environment);

}  // namespace vek
