// A program of the build run as a child process the way an operator runs it: its own environment,
// arguments and working directory (`home`/cwd), standard output and error in `home`/stdout.txt.
// The daemon's start-up tests and the whole-call tests use it for callbotd.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tempdir.h"

namespace vektest {

class ChildProcess {
 public:
  // `descriptors`: the child's descriptor limit (soft and hard), 0 to inherit this process's.
  ChildProcess(const TempDir& home, const std::string& binary, std::vector<std::string> env,
               std::vector<std::string> args = {}, rlim_t descriptors = 0);
  // A child still running is stopped: SIGTERM (and its drain) for up to `stopLimit`, then SIGKILL.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Exit status (128 + signal when a signal ended it), or -1 when still running after `limit`.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // What it printed so far.
  std::string Output() const;
  bool WaitOutput(const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  void Signal(int sig) const;
  // How long the destructor lets a SIGTERM work before SIGKILL (0: SIGKILL at once).
  void SetStopLimit(std::chrono::milliseconds limit) { stopLimit_ = limit; }

 private:
  std::string out_;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::chrono::milliseconds stopLimit_{0};
};

// This process's environment, as a child inherits it.
std::vector<std::string> InheritedEnvironment();

}  // namespace vektest
