// The line a task writes when outside input made it fault: "PANIC! <what>" and the task's stack
// trace, at WARN. The task carries on with its next input; deciding what is fatal is not its job.
#pragma once

#include <exception>
#include <string_view>

#include "veklog/veklog.h"

namespace vek {

// Writes the PANIC line for `sessionID` (-1: no session). The stack trace is costly, so it is taken
// only when the line passes the log's level.
void LogPanic(int sessionID, std::string_view what, VekLog& log = Log());

// Runs `fn`; a fault it throws is written with LogPanic. False when `fn` threw.
template <typename Fn>
bool Guarded(int sessionID, Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& fault) {
    LogPanic(sessionID, fault.what());
    return false;
  }
}

}  // namespace vek
