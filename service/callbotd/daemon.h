// The whole service from start-up to stop, as main runs it. Tests run it in-process, several
// times in a row, with a stop of their own.
#pragma once

#include "vekapp/vekapp.h"
#include "vekerror/vekerror.h"

namespace vek {

// Start-up in its fixed order (home directory from `environment`, configuration, log, the
// housekeeping task, the service information), then the service until it stops (Execute). The
// housekeeping task is stopped and joined before it returns. Returns the process's exit status:
// 0 when start-up gives up before serving (no home directory, unreadable configuration) or after
// a stop asked on `options.stop`; 1 when the HTTP listener fails. Errors reported "with caller"
// name `caller` (main).
int RunDaemon(char** environment, ExecOptions options = {},
              SourceLocation caller = SourceLocation::current());

}  // namespace vek
