// SIGHUP: the log file is reopened and the configuration read again; what can change without
// dropping a call is applied (the log level, the scenario bot's entries, the bot address of each
// agent for its new calls), and every other change is logged as taking effect after a restart.
#pragma once

#include <string>
#include <vector>

#include "vekconf/vekconf.h"

namespace vek {

class VekExec;

// Called by the signal task. Does the reload for the running service; nothing when none runs.
void ReloadRunningService();

// The running service, for ReloadRunningService (Execute registers it once it serves, the stop
// unregisters it first; a reload in progress finishes before the stop goes on).
void RegisterRunningService(VekExec* exec);
void UnregisterRunningService(VekExec* exec);

// The differences between `running` and `fresh` that a reload cannot apply, each as
// "ELEMENT attribute: old -> new".
std::vector<std::string> ChangesNeedingRestart(const VekConfig& running, const VekConfig& fresh);

}  // namespace vek
