// The configuration check: everything start-up reads, looked at before the service runs, each
// problem with the line and column where it is written. `callbotd --check-config` prints them;
// start-up refuses the values that would otherwise wrap around (ports, addresses).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

struct VekConfig;

struct ConfigProblem {
  enum class Severity { Error, Warning };
  Severity severity = Severity::Error;
  // Start-up stops on this one too (a value the service would otherwise take as another one).
  bool refusedAtStartup = false;
  int line = 1;  // 1-based; line and column of the element or attribute
  int column = 1;
  std::string where;  // "ZIVAZ/SERVER/CALLSIGNAL/port"
  std::string what;   // "70000 is out of range, a port is 1 to 65535 (0: no listener)"
};

struct ConfigCheckOptions {
  // Relative LOG/PATH is taken under the home directory, as start-up does.
  std::string homeDir;
  // Look at the directories (log, recordings): can they be made and written? They are not made.
  bool checkDirectories = true;
  // The names start-up knows (the engines live above the configuration module).
  std::function<bool(std::string_view)> isKnownSTT;
  std::function<bool(std::string_view)> isKnownTTS;
  std::vector<std::string> sttNames;  // to suggest the nearest
  std::vector<std::string> ttsNames;
  std::vector<std::string> logLevels;
};

// Every problem of the document `text`, in file order.
std::vector<ConfigProblem> CheckConfigText(const std::string& text,
                                           const ConfigCheckOptions& options);

// The same for a file: a file that cannot be read is one problem at 1:1.
std::vector<ConfigProblem> CheckConfigFile(const std::string& file,
                                           const ConfigCheckOptions& options);

// The settings that start-up accepts but that will not work as the operator may think (an unknown
// recogniser, an unknown BOTFAIL action), as the lines start-up logs at WARN. The same rules as
// the check's, on the configuration as read.
std::vector<std::string> StartupWarnings(const VekConfig& config,
                                         const ConfigCheckOptions& options);

// "FILE:LINE:COLUMN: where: what" ("warning: " before what for a warning).
std::string FormatConfigProblem(const std::string& file, const ConfigProblem& problem);

bool HasConfigErrors(const std::vector<ConfigProblem>& problems);

// The known name nearest to `name` (at most a third of its letters off), or "" when none is near.
std::string NearestName(std::string_view name, const std::vector<std::string>& known);

}  // namespace vek
