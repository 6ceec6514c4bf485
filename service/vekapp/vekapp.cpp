#include "vekapp/vekapp.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "stt/stt_engine.h"
#include "tts/tts.h"
#include "vekapp/agent_assist_seam.h"
#include "vekapp/console_seam.h"
#include "vekapp/records_seam.h"
#include "vekapp/reload.h"
#include "vekhttp/handler_table.h"
#include "vekhttp/monitoring_endpoints.h"
#include "vekhttp/readiness.h"
#include "vekhttpserver/http_server.h"
#include "vekintake/descriptor_budget.h"
#include "vekintake/vekintake.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"
#include "veksessionmanager/veksessionmanager.h"

namespace vek {

namespace {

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

void ReportHttpFailure(const std::string& error) {
  Log().Printf(LOG_LEVEL_ERROR, -1, "HTTP Listen failed - {}", error);
  std::printf("HTTP Listen failed - %s\n", error.c_str());
  std::fflush(stdout);
}

void ReportGatewayListenFailure(const VekErr& err) {
  std::string cause = err.GetError().value_or(std::string(err.GetMessage()));
  Log().Printf(LOG_LEVEL_ERROR, -1, "Gateway listener failed - {}: start-up stops", cause);
  std::printf("Gateway listener failed - %s: start-up stops\n", cause.c_str());
  std::fflush(stdout);
}

// How often the stop looks at the sessions while it waits for calls or voice tasks to end.
constexpr std::chrono::milliseconds kStopPoll{20};
// The longest the stop waits for the voice tasks of hung-up calls (a recognition in progress
// finishes first); after that the sessions are kept for the rest of the process rather than
// freed under them.
constexpr std::chrono::seconds kVoiceTaskStopWait{10};
// Hang-ups at the end of a drain sent at once: each opens a command connection to the gateway, and
// a gateway that does not answer holds each for the dial time-out, so one after another a thousand
// calls would take hours.
constexpr std::size_t kHangupTasks = 64;

// Waits until `done` or `deadline`, looking every kStopPoll. True when done.
template <typename Done>
bool WaitFor(Done done, std::chrono::steady_clock::time_point deadline) {
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kStopPoll);
  }
  return true;
}

// Ends every call of `calls` (their loops have stopped) on up to kHangupTasks tasks: a bot call
// is hung up, a transcription only ends on our side.
void HangUp(const std::vector<VekSession*>& calls) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < calls.size();) {
      if (!calls[i]->IsTranscription()) {
        Log().Print(LOG_LEVEL_INFO, calls[i]->GetSessionID(),
                    "Stopping: the call in progress is hung up");
      }
      calls[i]->RecordEndCause(records::EndCause::Shutdown);
      calls[i]->EndAbandonedCall(metrics::CallEnd::Bye);
    }
  };
  std::vector<std::jthread> tasks;
  for (std::size_t t = 1; t < std::min(calls.size(), kHangupTasks); ++t) tasks.emplace_back(work);
  work();
}  // the tasks are joined here

}  // namespace

void MarkStopping() { ServiceReadiness().SetStopping(); }

std::string TrackFileName(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[64];
  std::strftime(name, sizeof name, "track%Y%m%d_%H%M%S.log", &tm);
  return name;
}

VekExec::VekExec() = default;
int VekExec::ConsolePort() const { return console_ ? console_->Port() : 0; }
VekExec::~VekExec() { StopAll(); }

std::unique_ptr<VekExec> Init(VekConfig* conf, ExecOptions options) {
  auto exec = std::make_unique<VekExec>();
  exec->service = GetServiceStatus();
  exec->config = conf;
  exec->httpsrv = NewRouter();
  exec->options = std::move(options);
  return exec;
}

VekErr VekExec::Execute() {
  if (options.redirectStandardError) RedirectStandardError();
  if (service->GetExit()) return nullptr;
  ServiceStop never;  // without a stop from outside, only the HTTP listener's failure ends the run
  ServiceStop& stop = options.stop ? *options.stop : never;

  Readiness& readiness = ServiceReadiness();
  readiness.Reset();
  metrics::Metrics().botReachable.Reset();
  metrics::Metrics().gatewayCommandReachable.Reset();
  readiness.SetConfigLoaded();
  // The engine labels of /metrics, from the engines' own lists, before anything is served.
  NameRecognitionMetrics();
  NameSynthesisMetrics();
  // The call records' writer first: the sessions hand it their calls from the first one on.
  records_ = StartRecords(*config);
  manager_ = NewSessionManager(*config, records_ ? records_->recorder : nullptr);
  manager_->Load();
  readiness.SetSessionsRunning();
  metrics::SetSessionSource(CountSessions);
  // The gateway's call signals and voice reach the sessions through the intake (a listener that
  // cannot start is logged and the other one runs). "voicecapture" calls get their agent-assist
  // client through it.
  IntakeOptions intakeOptions;
  intakeOptions.agentAssist = NewAgentAssistSeam();
  intakeOptions.zeroPortPicksFree = options.zeroPortPicksFree;
  intake_ = StartCallIntake(config->Server, manager_->Sessions(), std::move(intakeOptions));
  // A daemon without its call-signal or voice listener would take no call: start-up stops, as
  // for the HTTP listener.
  if (VekErr err = intake_->Error()) {
    ReportGatewayListenFailure(err);
    StopAll();
    return err;
  }
  csPort_.store(intake_->CallSignalPort());
  voicePort_.store(intake_->VoicePort());
  readiness.SetListenerCheck([intake = intake_.get(), needsBot = config->HTTP.ReadyNeedsBot] {
    VekErr err = intake->Error();
    if (err) return "gateway listener down: " + err.Cause();
    // From the calls' own requests: a service whose bot does not answer serves no caller.
    if (needsBot && metrics::Metrics().botReachable.Unreachable())
      return std::string("bot unreachable");
    return std::string();
  });

  if (config->HTTP.Value) StartHttp(stop);
  if (config->Console) {
    console_ = std::make_unique<ConsoleServer>();
    console_->Start(*config->Console, *records_);
  }
  if (stop.Requested()) MarkStopping();  // asked while starting up
  RegisterRunningService(this);          // SIGHUP reloads it from here on
  if (options.started && !stop.Failure()) options.started(*this);

  stop.Wait();
  if (!stop.Requested()) {
    StopAll();
    return VekErr(VEKERRAPPHTTP, stop.Failure().value_or(""));
  }
  MarkStopping();
  Drain();
  StopAll();
  return nullptr;
}

void VekExec::StartHttp(ServiceStop& stop) {
  handlers_ = std::make_unique<ServiceHandlers>(ScenarioBotOptions{config->ScenarioMap});
  if (config->HTTP.Testing) {
    BuildHandler(*httpsrv, handlers_->Table());
  } else {
    Log().Print(LOG_LEVEL_INFO, -1,
                "HTTP testing=\"false\": the test endpoints and the scenario bot are not served");
  }
  RegisterMonitoring(*httpsrv, ServiceReadiness());
  Log().Print(LOG_LEVEL_DEBUG2, -1, "Registered http handlers");
  // The HTTP listener is capped at what the descriptor limit leaves beside the gateway's caps and
  // the calls' reserve, so that no number of HTTP clients can take the gateway's descriptors.
  HttpServerOptions httpOptions;
  httpOptions.maxConnections =
      HttpConnectionCap(intake_->ConnectionCaps(), static_cast<int>(manager_->Sessions().size()));
  httpOptions.refused = [] { metrics::Metrics().httpConnectionsRefused.Inc(); };
  http_ = std::make_unique<HttpServer>(*httpsrv, httpOptions);
  Log().Printf(LOG_LEVEL_DEBUG2, -1, "HTTP connections capped at {}", httpOptions.maxConnections);
  const int port = config->HTTP.Port;
  // HTTP bind: one address instead of every interface (srcIP is only shown in the summary).
  if (VekErr err = http_->Listen(config->HTTP.Bind, static_cast<uint16_t>(port))) {
    ReportHttpFailure(err.Cause());
    stop.Fail(err.Cause());
    return;
  }
  httpPort_.store(http_->Port());
  Log().Printf(LOG_LEVEL_INFO, -1, "HTTP Listen - {}",
               config->HTTP.Bind + ":" + std::to_string(port));
  // The HTTP task: serves the router until the stop ends it.
  httpTask_ = std::jthread([this, port, &stop] {
    VekErr err = http_->Serve();
    if (!err) {
      Log().Printf(LOG_LEVEL_INFO, -1, "Stopping: the HTTP listener on {} is closed",
                   config->HTTP.Bind + ":" + std::to_string(port));
      return;
    }
    ReportHttpFailure(err.Cause());
    stop.Fail(err.Cause());
  });
}

void VekExec::Drain() {
  // Balancers already see "stopping"; the gateway's new calls are refused from here on, while the
  // calls in progress keep their digits, their end and their voice.
  intake_->StopTakingCalls();
  const int drainSec = config->Server.DrainSec;
  const int busy = manager_->BusySessions();
  Log().Printf(LOG_LEVEL_INFO, -1,
               "Stopping: new calls are refused, {} call(s) in progress get up to {} s to end",
               busy, drainSec);
  if (busy == 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(drainSec);
  WaitFor([this] { return manager_->BusySessions() == 0; }, deadline);
}

void VekExec::StopAll() {
  UnregisterRunningService(this);  // after a reload in progress
  if (intake_) intake_->StopTakingCalls();
  if (manager_) {
    // The loops first, so that no dialogue step runs beside the hang-up below.
    manager_->Stop();
    std::vector<VekSession*> calls;
    for (VekSession* session : manager_->Sessions()) {
      if (session->IsInCall()) calls.push_back(session);
    }
    HangUp(calls);
    if (!calls.empty()) {
      Log().Printf(LOG_LEVEL_INFO, -1, "Stopping: {} call(s) ended", calls.size());
    }
  }
  // Closing the intake closes every voice endpoint: the calls' voice tasks end.
  if (intake_) intake_->Stop();
  if (http_) http_->Stop();
  if (httpTask_.joinable()) httpTask_.join();
  ServiceReadiness().SetListenerCheck(nullptr);
  if (manager_) {
    auto deadline = std::chrono::steady_clock::now() + kVoiceTaskStopWait;
    if (!WaitFor([this] { return manager_->RunningVoiceTasks() == 0; }, deadline)) {
      Log().Printf(LOG_LEVEL_WARN, -1,
                   "Stopping: {} voice task(s) still running; their sessions are kept",
                   manager_->RunningVoiceTasks());
      static auto* kept = new std::vector<std::unique_ptr<SessionManager>>();  // never freed
      kept->push_back(std::move(manager_));
    }
  }
  // Every call has ended (and handed in its record): what is still queued is written now.
  if (console_) console_->Stop();
  if (records_ && records_->writer) records_->writer->Stop();
  http_.reset();
  handlers_.reset();
  intake_.reset();
  manager_.reset();
  console_.reset();
  records_.reset();
  httpPort_.store(0);
  csPort_.store(0);
  voicePort_.store(0);
}

}  // namespace vek
