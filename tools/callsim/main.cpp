// callsim: plays the voice gateway against a running callbotd (see --help).
#include <iostream>
#include <string>
#include <vector>

#include "callsim_options.h"
#include "simulator.h"
#include "vekcli/vekcli.h"

int main(int argc, char** argv) {
  const std::string usage = callsim::Usage();
  if (auto status = vek::cli::StandardOptions(argc, argv, {"callsim", usage.c_str()})) {
    return *status;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  return callsim::RunCommandLine(args, std::cout, std::cerr);
}
