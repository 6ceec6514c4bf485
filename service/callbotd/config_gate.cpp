/*
 * Turns the findings of CheckConfigFile into console lines, an exit status and a go or no-go for
 * start-up. DaemonCheckOptions builds the rules that the command and the daemon share, so both
 * judge a file by the same engine names and log levels. The problems are then sorted by severity
 * for the command and the error listing, and by the refusedAtStartup flag for the daemon.
 */
#include "callbotd/config_gate.h"

#include <cstdio>
#include <filesystem>

#include "callbotd/startup.h"
#include "stt/stt_engine.h"
#include "tts/tts.h"
#include "vekconf/vekconf.h"
#include "veklog/veklog.h"

namespace vek {

namespace {

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

ConfigCheckOptions DaemonCheckOptions(const std::string& homeDir) {
  // Registration comes first, so that the name list and the lookup below take in the recognisers
  // it adds.
  RegisterSpeechEngines();
  ConfigCheckOptions o;
  o.homeDir = homeDir;
  for (std::string_view name : KnownSTTEngineNames()) o.sttNames.emplace_back(name);
  o.isKnownSTT = [](std::string_view name) { return IsKnownSTTEngine(name); };
  for (std::string_view name : KnownTTSEngineNames()) o.ttsNames.emplace_back(name);
  o.isKnownTTS = [](std::string_view name) {
    // A configuration holding nothing but the name is put to TTSEngineName, whose answer "UNKNOWN"
    // marks a name it does not recognise.
    TTSConfig conf;
    conf.Name = std::string(name);
    return std::string_view(TTSEngineName(conf)) != "UNKNOWN";
  };
  for (const char* level : VekLogLevelStr) o.logLevels.emplace_back(level);
  return o;
}

int CheckConfigCommand(const std::vector<std::string>& args, char** environment) {
  auto home = FindHomeDir(environment);
  std::string file;
  // A file argument wins over the configuration of ZIVAZ_ROOT, but a home found there still serves
  // for relative paths. Without one, /srv/bot/config/vekbot.xml gives the home /srv/bot.
  if (!args.empty()) {
    file = args[0];
    // Relative paths of the file are under the home it sits in ("HOME/config/vekbot.xml").
    if (!home) home = std::filesystem::absolute(file).parent_path().parent_path().string();
  } else if (home) {
    file = *home + "/config/vekbot.xml";
  } else {
    std::fprintf(stderr,
                 "callbotd: ZIVAZ_ROOT is not set: give the file (callbotd --check-config FILE) "
                 "or set ZIVAZ_ROOT to the home directory\n");
    return 2;
  }
  auto problems = CheckConfigFile(file, DaemonCheckOptions(*home));
  int errors = 0, warnings = 0;
  for (const auto& p : problems) {
    PrintLine(FormatConfigProblem(file, p));
    (p.severity == ConfigProblem::Severity::Error ? errors : warnings) += 1;
  }
  if (errors == 0) {
    std::printf("%s: configuration OK%s\n", file.c_str(),
                warnings ? (" (" + std::to_string(warnings) + " warning(s))").c_str() : "");
  } else {
    std::printf("%s: %d error(s), %d warning(s): the service would not run as configured\n",
                file.c_str(), errors, warnings);
  }
  std::fflush(stdout);
  return errors == 0 ? 0 : 2;
}

// Sorts by refusedAtStartup and not by severity, so an error without that flag also lands in
// `warnings`, which is appended to and not cleared first.
bool RefusedAtStartup(const std::string& file, const std::string& homeDir,
                      std::vector<std::string>& warnings) {
  ConfigCheckOptions options = DaemonCheckOptions(homeDir);
  options.checkDirectories = false;  // the log and recordings say theirs when they are made
  std::vector<std::string> refused;
  for (const auto& p : CheckConfigFile(file, options)) {
    (p.refusedAtStartup ? refused : warnings).push_back(FormatConfigProblem(file, p));
  }
  if (refused.empty()) return false;
  // Only the first refusal goes into the catalogue's error; the loop below prints each of them.
  VekErr err(VEKERRCONFUnmarshal, refused.front());
  err.PrintWithCaller(0);
  err.Print();
  for (const auto& line : refused) PrintLine(line);
  std::fflush(stdout);
  return true;
}

void PrintConfigErrorLines(const std::string& file, const std::string& homeDir) {
  for (const auto& p : CheckConfigFile(file, DaemonCheckOptions(homeDir))) {
    if (p.severity == ConfigProblem::Severity::Error) PrintLine(FormatConfigProblem(file, p));
  }
  std::fflush(stdout);
}

}  // namespace vek
