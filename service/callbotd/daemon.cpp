#include "daemon.h"

#include <cstdio>
#include <thread>

#include "housekeeping.h"
#include "startup.h"
#include "stt_sphinx.h"
#include "vekconf.h"
#include "vekdblog.h"
#include "vekerror.h"
#include "veklog.h"
#include "veksvc.h"

namespace vek {

int RunDaemon(char** environment, ExecOptions options, SourceLocation caller) {
  VekService* service = GetServiceStatus();

  auto home = FindHomeDir(environment);
  if (!home) {
    VEKERRNotFoundHome->PrintWithCaller(1, caller);
    return 0;
  }

  auto [config, confErr] = OpenConfig(*home + "/config/vekbot.xml", *home);
  if (confErr != nullptr) {
    confErr.PrintWithCaller(0);
    confErr.Print();  // the reason: which file, which value
    return 0;
  }
  service->SetVekConfig(config);

  int level = GetLogLevelID(config->Log.Level);
  uint32_t output = GetLogOutputID(config->Log.Output);
  auto [log, logErr] =
      NewVekLog(&config->Log, level, output, config->Log.Path, config->Log.Disklimit);
  if (logErr != nullptr) logErr.PrintWithCaller(0);
  service->SetVekLog(log);

  // The housekeeping task: the log's change of day and the deletion of old logs and recordings.
  // It runs until the service has stopped.
  std::jthread housekeeping(
      [service](std::stop_token stop) { LogWatcher(*service, {}, std::move(stop)); });

  // The database logger runs beside this server unless the configuration names its address.
  NewDbInfo(config->Info.ServerIP.empty() ? "127.0.0.1" : config->Info.ServerIP, "8888",
            "logInsert", "POST");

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
