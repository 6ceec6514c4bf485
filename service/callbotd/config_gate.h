// The configuration check as the daemon runs it: `callbotd --check-config [FILE]`, and at start-up
// the values it refuses (ports and addresses that would wrap around) and the warnings it logs.
#pragma once

#include <string>
#include <vector>

#include "vekconf/config_check.h"
#include "vekerror/vekerror.h"

namespace vek {

// The names start-up knows (recognisers, synthesizers, log levels); `homeDir` for relative paths.
ConfigCheckOptions DaemonCheckOptions(const std::string& homeDir);

// `callbotd --check-config [FILE]`: prints every problem of FILE (without it, the configuration
// of ZIVAZ_ROOT in `environment`) as "FILE:LINE:COLUMN: where: what", then a summary line.
// Returns 0 when there is no error (warnings allowed), 2 otherwise.
int CheckConfigCommand(const std::vector<std::string>& args, char** environment);

// At start-up, after the configuration has been read: the problems that start-up refuses are
// printed (the catalogue's configuration error with caller, then each precise line) and true is
// returned: start-up ends as for any configuration error. The other problems are kept in
// `warnings` for the log.
bool RefusedAtStartup(const std::string& file, const std::string& homeDir,
                      std::vector<std::string>& warnings);

// After a configuration that could not be read: the precise lines of its errors, on standard
// output beside the catalogue's error.
void PrintConfigErrorLines(const std::string& file, const std::string& homeDir);

}  // namespace vek
