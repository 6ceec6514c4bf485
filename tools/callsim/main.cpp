// callsim: plays the voice gateway against a running callbotd (see --help).
#include <iostream>
#include <string>
#include <vector>

#include "simulator.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return callsim::RunCommandLine(args, std::cout, std::cerr);
}
