#include "veksessionmanager/veksessionmanager.h"

#include <atomic>
#include <cstdio>

#include "veklog/veklog.h"
#include "veksvc/veksvc.h"
#include "vekutil/stacktrace.h"

namespace vek {

namespace {

// The live pool, for the diagnostics and the metrics (set while a SessionManager exists).
std::atomic<const std::vector<VekSession*>*> pool{nullptr};

}  // namespace

SessionManager::SessionManager(const VekConfig& config,
                               std::shared_ptr<const SessionOptions> options) {
  const int channelNum = config.Server.Channels;
  for (int i = 0; i < channelNum; ++i) {
    if (i >= static_cast<int>(config.Agents.size())) {
      std::string trace = StackTrace();
      std::string why =
          fmt::format("no AGENT entry for session {} ({} configured)", i, config.Agents.size());
      Log().Printf(LOG_LEVEL_WARN, i, "PANIC! {}\n{}", why, trace);
      std::printf("%s\nFailed to initialize callbotd. EXIT!\n", trace.c_str());
      std::fflush(stdout);
      Log().Flush();
      _exit(1);
    }
    owned_.push_back(
        std::make_unique<VekSession>(i, &config.Agents[static_cast<size_t>(i)], options));
    sessions_.push_back(owned_.back().get());
  }
  pool.store(&sessions_);
}

SessionManager::~SessionManager() {
  Stop();
  const std::vector<VekSession*>* self = &sessions_;
  pool.compare_exchange_strong(self, nullptr);
}

void SessionManager::Load() {
  // A pool made earlier in this process may have left jobs behind: they belong to no call now.
  for (VekSession* session : sessions_) {
    if (EventSystem* queue = GetMyEventSystem(session->GetSessionID())) queue->ClearJob();
  }
  EventH().Init();
  for (VekSession* session : sessions_) {
    loops_.emplace_back([session](std::stop_token stop) { session->Run(std::move(stop)); });
  }
}

void SessionManager::Stop() {
  for (auto& loop : loops_) loop.request_stop();
  for (auto& loop : loops_) {
    if (loop.joinable()) loop.join();
  }
}

int SessionManager::BusySessions() const {
  int busy = 0;
  for (const VekSession* session : sessions_) busy += session->IsInCall() ? 1 : 0;
  return busy;
}

int SessionManager::RunningVoiceTasks() const {
  int running = 0;
  for (const VekSession* session : sessions_) running += session->RunningVoiceTasks();
  return running;
}

std::unique_ptr<SessionManager> NewSessionManager(const VekConfig& config,
                                                  std::shared_ptr<CallRecorder> recorder) {
  SetChannelNum(config.Server.Channels);
  SessionOptions made = SessionOptionsFrom(config);
  made.records.recorder = std::move(recorder);
  auto options = std::make_shared<const SessionOptions>(std::move(made));
  return std::make_unique<SessionManager>(config, std::move(options));
}

const std::vector<VekSession*>* GetSessions() { return pool.load(); }

VekSession* GetSession(int id) {
  const auto* list = pool.load();
  if (list == nullptr || id < 0 || id >= static_cast<int>(list->size())) return nullptr;
  return (*list)[static_cast<size_t>(id)];
}

}  // namespace vek
