#include "vekapp.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "agent_assist_seam.h"
#include "handler_table.h"
#include "http_server.h"
#include "monitoring_endpoints.h"
#include "readiness.h"
#include "stt_engine.h"
#include "vekintake.h"
#include "veklog.h"
#include "vekmetrics.h"
#include "veksessionmanager.h"

namespace vek {

namespace {

// A hand-over point for one error value: the sender waits until the receiver has taken it.
class ErrorHandover {
 public:
  void Send(std::string error) {
    std::unique_lock lock(mu_);
    value_ = std::move(error);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !value_.has_value(); });
  }
  std::string Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return value_.has_value(); });
    std::string error = std::move(*value_);
    value_.reset();
    cv_.notify_all();
    return error;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> value_;
};

void RedirectStandardError() {
  std::string name = TrackFileName(std::time(nullptr));
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;  // standard error stays as it was
  dup2(fd, STDERR_FILENO);
  close(fd);
}

// What the sessions report at each scrape of /metrics.
metrics::SessionCounts CountSessions() {
  metrics::SessionCounts counts;
  if (const std::vector<VekSession*>* sessions = GetSessions()) {
    counts.configured = static_cast<int64_t>(sessions->size());
    for (const VekSession* s : *sessions) counts.busy += s->IsInCall() ? 1 : 0;
  }
  return counts;
}

// The HTTP task: serves the router on every interface until serving ends.
void ServeHttp(const Router& router, int port, ErrorHandover& handover) {
  HttpServer server(router);
  VekErr err = server.Listen("", static_cast<uint16_t>(port));
  if (!err) err = server.Serve();
  if (!err) {
    Log().Printf(LOG_LEVEL_INFO, -1, "HTTP Listen - {}", ":" + std::to_string(port));
    return;
  }
  const std::string error = err.Cause();
  Log().Printf(LOG_LEVEL_ERROR, -1, "HTTP Listen failed - {}", error);
  std::printf("HTTP Listen failed - %s\n", error.c_str());
  std::fflush(stdout);
  handover.Send(error);
}

// Settings that start-up accepts but that will not work as the operator may think.
void WarnAboutSettings(const VekConfig& config) {
  if (!IsKnownSTTEngine(config.STT.Name)) {
    Log().Printf(LOG_LEVEL_WARN, -1,
                 "STT name [{}] is unknown: every utterance fails recognition (known: {})",
                 config.STT.Name, fmt::join(KnownSTTEngineNames(), ", "));
  }
  auto known = [](const BotFailConfig& fail) {
    return fail.Action == "END" || fail.Action == "TRANSFER";
  };
  if (config.BotFail && !known(*config.BotFail)) {
    Log().Printf(LOG_LEVEL_WARN, -1,
                 "BOTFAIL action [{}] is unknown (END or TRANSFER): a failed bot turn leaves the "
                 "dialogue waiting",
                 config.BotFail->Action);
  }
  for (const AgentConfig& agent : config.Agents) {
    if (!agent.BotFail || known(*agent.BotFail)) continue;
    if (config.BotFail && agent.BotFail->Action == config.BotFail->Action) continue;  // said above
    Log().Printf(LOG_LEVEL_WARN, -1,
                 "BOTFAIL action [{}] of agent [{}] is unknown (END or TRANSFER): a failed bot "
                 "turn leaves the dialogue waiting",
                 agent.BotFail->Action, agent.Name);
  }
}

}  // namespace

void MarkStopping() { ServiceReadiness().SetStopping(); }

std::string TrackFileName(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[64];
  std::strftime(name, sizeof name, "track%Y%m%d_%H%M%S.log", &tm);
  return name;
}

std::unique_ptr<VekExec> Init(VekConfig* conf) {
  auto exec = std::make_unique<VekExec>();
  exec->service = GetServiceStatus();
  exec->config = conf;
  exec->httpsrv = NewRouter();
  return exec;
}

VekErr VekExec::Execute() {
  RedirectStandardError();
  static ErrorHandover handover;  // outlives the detached HTTP task
  if (service->GetExit()) return nullptr;

  WarnAboutSettings(*config);
  Readiness& readiness = ServiceReadiness();
  readiness.SetConfigLoaded();
  auto manager = NewSessionManager(*config);
  manager->Load();
  readiness.SetSessionsRunning();
  metrics::SetSessionSource(CountSessions);
  // The gateway's call signals and voice reach the sessions through the intake; it serves for
  // the life of the process (a listener that cannot start is logged and the other one runs).
  // "voicecapture" calls get their agent-assist client through it.
  IntakeOptions intakeOptions;
  intakeOptions.agentAssist = NewAgentAssistSeam();
  static std::unique_ptr<CallIntake> intake =
      StartCallIntake(*config, manager->Sessions(), std::move(intakeOptions));
  readiness.SetListenerCheck([] {
    VekErr err = intake->Error();
    return err ? "gateway listener down: " + err.Cause() : std::string();
  });

  if (config->HTTP.Value) {
    // Lives until the process ends: the HTTP task is detached and its handlers may still run.
    static ServiceHandlers* handlers = new ServiceHandlers(ScenarioBotOptions{config->ScenarioMap});
    BuildHandler(*httpsrv, handlers->Table());
    RegisterMonitoring(*httpsrv, readiness);
    Log().Print(LOG_LEVEL_DEBUG2, -1, "Registered http handlers");
    std::thread(ServeHttp, std::cref(*httpsrv), config->HTTP.Port, std::ref(handover)).detach();
  }

  // Blocks until the HTTP task hands over an error; with HTTP off, for the life of the process.
  std::string error = handover.Receive();
  return VekErr(VEKERRAPPHTTP, error);
}

}  // namespace vek
