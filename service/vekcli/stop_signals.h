// How a program that serves until it is told to stop (the simulators) waits for that: SIGINT and
// SIGTERM, and any further signal it names, are blocked in the calling thread and so in every
// thread started after it; SIGPIPE is ignored, so a peer that hangs up never ends the process.
// Make one at the start of main, before any thread, and Wait() where main waits.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace vek::cli {

class StopSignals {
 public:
  explicit StopSignals(std::initializer_list<int> more = {});
  // Blocks until one of the signals arrives; returns it.
  int Wait();

 private:
  sigset_t set_;
};

}  // namespace vek::cli
