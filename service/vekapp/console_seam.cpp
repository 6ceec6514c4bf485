/*
 * Runs the console on an HTTP server of its own and gives it what it shows: stores and live events
 * from the records runtime, and a snapshot of the session pool made on request. Start registers
 * the routes, binds, publishes the port and then serves on a task; Stop takes this down in the
 * opposite order. The live feed is passed as a bare pointer, so the records runtime must outlive
 * the serving.
 */
#include "vekapp/console_seam.h"

#include "vekconsole/console_api.h"
#include "vekhttpserver/http_server.h"
#include "vekhttpserver/router.h"
#include "veklog/veklog.h"
#include "veksessionmanager/veksessionmanager.h"

namespace vek {

namespace {

// The pool as the console shows it: each session's state, agent, call and current step.
nlohmann::ordered_json SessionsJson() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  const std::vector<VekSession*>* sessions = GetSessions();
  // With no pool the answer is still an empty array, not null.
  if (!sessions) return list;
  for (const VekSession* s : *sessions) {
    const AgentConfig* agent = s->GetAgentConfig();
    std::string step;
    if (s->IsInCall()) {
      auto status = s->BotStatus();
      // Listening wins over the bot's last action; a call that has no bot status yet shows
      // "starting", and an idle session an empty step.
      step = s->IsListening() ? "listening" : status ? status->Action : "starting";
    }
    list.push_back({{"session", s->GetSessionID()},
                    {"agent", agent ? agent->Name : ""},
                    {"mode", agent ? agent->Action : ""},
                    {"state", s->IsInCall() ? "in-call" : "idle"},
                    {"callId", s->IsInCall() ? s->CallID() : ""},
                    {"step", step}});
  }
  return list;
}

}  // namespace

ConsoleServer::~ConsoleServer() { Stop(); }

void ConsoleServer::Start(const ConsoleConfig& config, const RecordsRuntime& records) {
  router_ = std::make_unique<Router>();
  console::ConsoleOptions options;
  options.token = config.Token;
  options.newStore = records.newStore;
  options.feed = records.feed.get();
  options.sessions = SessionsJson;
  console_ = console::RegisterConsole(*router_, options);
  HttpServerOptions http;
  http.ioThreads = 2;
  // With all 16 listeners connected, 24 - 16 = 8 threads are left for other requests.
  http.handlerThreads = 24;  // live listeners (at most 16) hold one each
  http_ = std::make_unique<HttpServer>(*router_, http);
  const std::string ip = config.IP == "localhost" ? "127.0.0.1" : config.IP;
  if (VekErr err = http_->Listen(ip, static_cast<uint16_t>(config.Port))) {
    Log().Printf(LOG_LEVEL_ERROR, -1, "Console: {} - no console", err.Cause());
    // Without the server object Stop has nothing to stop, and the port stays 0.
    http_.reset();
    return;
  }
  // Taken from the server, not the configuration, where port 0 means that a free one is picked.
  port_.store(http_->Port());
  Log().Printf(LOG_LEVEL_INFO, -1, "Console: http://{}:{}/console{}", config.IP, http_->Port(),
               config.Token.empty() ? "" : " (bearer token required)");
  task_ = std::jthread([this] {
    if (VekErr err = http_->Serve())
      Log().Printf(LOG_LEVEL_ERROR, -1, "Console: serving failed - {}", err.Cause());
  });
}

void ConsoleServer::Stop() {
  if (http_) http_->Stop();
  // The task uses http_, so it must have ended before the server is destroyed. A second Stop, as
  // from the destructor, finds nothing left to do.
  if (task_.joinable()) task_.join();
  http_.reset();
  port_.store(0);
}

}  // namespace vek
