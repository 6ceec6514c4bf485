// The lvcsr-sim command line.
#pragma once

#include <string>
#include <vector>

#include "lvcsrsim/server.h"

namespace lvcsrsim {

struct CommandLine {
  ServerOptions options;
  Script script;
  std::string makeCertsDir;  // --make-certs: write a test PKI there and serve TLS with it
  bool help = false;
};

// Parses argv[1..]. False with a message for the user on a bad option.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine* out, std::string* error);

// The --help text.
std::string usage();

}  // namespace lvcsrsim
