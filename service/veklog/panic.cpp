/*
 * Writes a fault at WARN, testing the level first because Printf's arguments are evaluated before
 * its own filter.
 */
#include "veklog/panic.h"

#include "vekutil/stacktrace.h"

namespace vek {

void LogPanic(int sessionID, std::string_view what, VekLog& log) {
  if (LOG_LEVEL_WARN < log.Level) return;
  log.Printf(LOG_LEVEL_WARN, sessionID, "PANIC! {}\n{}", what, StackTrace());
}

}  // namespace vek
