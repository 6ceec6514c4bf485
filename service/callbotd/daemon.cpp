#include "callbotd/daemon.h"

#include <cstdio>
#include <thread>

#include "callbotd/config_gate.h"
#include "callbotd/startup.h"
#include "stt_sphinx/stt_sphinx.h"
#include "vekconf/vekconf.h"
#include "vekdblog/vekdblog.h"
#include "vekerror/vekerror.h"
#include "veklog/veklog.h"
#include "veksvc/housekeeping.h"
#include "veksvc/veksvc.h"

namespace vek {

int RunDaemon(char** environment, ExecOptions options, SourceLocation caller) {
  VekService* service = GetServiceStatus();

  auto home = FindHomeDir(environment);
  if (!home) {
    VEKERRNotFoundHome->PrintWithCaller(1, caller);
    std::printf(
        "ZIVAZ_ROOT is not set: it names the home directory, whose config/vekbot.xml is "
        "the configuration\n");
    std::fflush(stdout);
    return 0;
  }

  const std::string configFile = *home + "/config/vekbot.xml";
  auto [config, confErr] = OpenConfig(configFile, *home);
  if (confErr != nullptr) {
    confErr.PrintWithCaller(0);
    confErr.Print();                           // the reason: which file, which value
    PrintConfigErrorLines(configFile, *home);  // and where it is written
    return 0;
  }
  // Ports and addresses that would wrap around into other ones end start-up as well.
  std::vector<std::string> configWarnings;
  if (RefusedAtStartup(configFile, *home, configWarnings)) return 0;
  service->SetVekConfig(config);

  int level = GetLogLevelID(config->Log.Level);
  uint32_t output = GetLogOutputID(config->Log.Output);
  auto [log, logErr] =
      NewVekLog(&config->Log, level, output, config->Log.Path, config->Log.Disklimit);
  if (logErr != nullptr) logErr.PrintWithCaller(0);
  service->SetVekLog(log);
  for (const auto& line : configWarnings) log->Print(LOG_LEVEL_WARN, -1, "Configuration: " + line);
  // Settings that start-up accepts but that will not work as the operator may think.
  for (const auto& line : StartupWarnings(*config, DaemonCheckOptions(*home)))
    log->Print(LOG_LEVEL_WARN, -1, line);

  // The housekeeping task: the log's change of day and the deletion of old logs and recordings.
  // It runs until the service has stopped.
  std::jthread housekeeping(
      [service](std::stop_token stop) { LogWatcher(*service, {}, std::move(stop)); });

  // The database logger runs beside this server unless the configuration names its address.
  NewDbInfo(config->Info.DbLoggerAddress, "8888", "logInsert", "POST");

  RegisterSpeechEngines();
  // The local recogniser loads its decoders now, before calls arrive; a model file that is
  // missing stops the start-up here rather than failing every utterance later.
  if (VekErr sttErr = StartSphinxEngine(config->STT)) {
    sttErr.PrintWithCaller(0);
    sttErr.Print();  // the reason: which file
    return 1;
  }
  std::string info = BuildServiceInfo(*config, *home);

  auto exec = Init(config, std::move(options));

  log->Print(LOG_LEVEL_INFO, -1, "\n" + info);
  log->Print(LOG_LEVEL_INFO, -1, "Service Started");
  log->Print(LOG_LEVEL_INFO, -1, "================================");

  if (VekErr err = exec->Execute()) {
    err.PrintWithCaller(1, caller);
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

}  // namespace vek
