// Runs a program to its end as a child process and keeps what it printed: for tests of command
// lines (options, exit status, messages).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vektest {

struct ProgramRun {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it did not end in time
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` (not counting argv[0]) and the environment `env` ("NAME=value"
// entries; nothing else is inherited), in the working directory `cwd` (empty: this one). A program
// still running after `limit` is killed.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& cwd = "",
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace vektest
