// callbotd: the voice-bot daemon. No command-line arguments: the home directory comes from
// ZIVAZ_ROOT and everything else from "$ZIVAZ_ROOT/config/vekbot.xml".
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "housekeeping.h"
#include "startup.h"
#include "vekapp.h"
#include "vekconf.h"
#include "vekdblog.h"
#include "vekerror.h"
#include "veklog.h"
#include "veksvc.h"

extern char** environ;

namespace {

// A peer that hangs up must never end the process; an operator's SIGTERM or SIGINT ends it with a
// log line instead of a silent kill.
void HandleSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread started later inherits the mask
  std::thread([set] {
    int signal = 0;
    sigwait(&set, &signal);
    vek::MarkStopping();
    vek::Log().Printf(vek::LOG_LEVEL_INFO, -1, "Service Stopped - signal {}", strsignal(signal));
    std::printf("Service Stopped - signal %s\n", strsignal(signal));
    std::fflush(stdout);
    _exit(0);
  }).detach();
}

}  // namespace

int main() {
  using namespace vek;
  HandleSignals();

  VekService* service = GetServiceStatus();

  auto home = FindHomeDir(environ);
  if (!home) {
    VEKERRNotFoundHome->PrintWithCaller(1);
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
  std::thread([service] { LogWatcher(*service); }).detach();

  // The database logger runs beside this server unless the configuration names its address.
  NewDbInfo(config->Info.ServerIP.empty() ? "127.0.0.1" : config->Info.ServerIP, "8888",
            "logInsert", "POST");

  RegisterSpeechEngines();
  std::string info = BuildServiceInfo(*config, *home);

  auto exec = Init(config);

  log->Print(LOG_LEVEL_INFO, -1, "\n" + info);
  log->Print(LOG_LEVEL_INFO, -1, "Service Started");
  log->Print(LOG_LEVEL_INFO, -1, "================================");

  if (VekErr err = exec->Execute()) {
    err.PrintWithCaller(1);
    std::fflush(stdout);
    _exit(1);  // session tasks are still running: end without unwinding under them
  }
  return 0;
}
