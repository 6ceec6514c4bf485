// Housekeeping of the service's files: the log's change of day, and the daily deletion of old log
// files and old voice recordings at their configured hours.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"
#include "veklog/veklog.h"
#include "veksvc/veksvc.h"

namespace vek {

// One pass of log deletion: files in the log directory whose date (the eight digits after the
// first "-" of the name) is before the log's current date minus DelDay days are removed. Returns
// the number removed.
int RecvDelLog(VekLog& log);

// One pass of voice deletion: entries of the VOICESAVE directory whose name begins with a date
// before the log's current date minus `vday` days are removed with everything below them.
int DelVoice(VekLog& log, const VoiceSaveConfig& voice);

// What the watcher needs from the outside world, replaceable in tests.
struct WatcherEnv {
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
  std::function<std::optional<uint64_t>(const std::string&)> diskSpace;  // default: statvfs
  // Starts the log deletion pass on a task of its own. Empty: WatchOnce runs the pass itself, and
  // LogWatcher runs it on a task that it owns (joined before the next day's pass and when the
  // watcher ends).
  std::function<void(std::function<void()>)> spawn;
};

// One check of the watcher at local time `now`: runs the deletions when `now` is the first second
// of their hour, and moves the log to the new day's file when the date has changed. Returns
// VEKERRUTILDiskFull or VEKERRFileOpen when the watcher must end, nullptr otherwise.
// `logConf`: the LOG element (the log's directory and disk limit); `voice`: VOICESAVE.
VekErr WatchOnce(VekLog& log, const LogConfig& logConf, const VoiceSaveConfig& voice,
                 std::time_t now, const WatcherEnv& env = {});

// The watcher task: checks once a second (at the start of each second) until the service's exit
// flag is raised or a stop is asked on `stop`, then returns. A check that fails (low disk
// or an unopenable file at a change of date) is logged once and retried at the next check: the
// deletions, which are what frees the disk, keep running. `service` is the process's status,
// read while the task runs.
void LogWatcher(const VekService& service, const WatcherEnv& env = {}, std::stop_token stop = {});

}  // namespace vek
