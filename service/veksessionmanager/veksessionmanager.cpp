/*
 * Builds one process-wide list of sessions on first use and returns that same list afterwards.
 * NewSessionManager must run before Load, which gives each session a detached thread. Lookups read
 * an atomic pointer without a lock.
 */
#include "veksessionmanager.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "stacktrace.h"
#include "veklog.h"
#include "veksvc.h"

namespace vek {

namespace {

std::atomic<std::vector<VekSession*>*> pool{nullptr};

std::vector<VekSession*>* getSessionInstance(const VekConfig& config) {
  static std::once_flag once;
  // Later calls get the existing list, whatever their config says.
  std::call_once(once, [&config] {
    auto* list = new std::vector<VekSession*>();  // lives for the whole process
    auto options = std::make_shared<const SessionOptions>(SessionOptionsFrom(config));
    const int channelNum = config.Server.Channels;
    for (int i = 0; i < channelNum; ++i) {
      if (i >= static_cast<int>(config.Agents.size())) {
        std::string trace = StackTrace();
        std::string why =
            fmt::format("no AGENT entry for session {} ({} configured)", i, config.Agents.size());
        Log().Printf(LOG_LEVEL_WARN, i, "PANIC! {}\n{}", why, trace);
        std::printf("%s\nFailed to initialize callbotd. EXIT!\n", trace.c_str());
        std::fflush(stdout);
        // _exit skips the flushing of stdio buffers, so stdout is flushed first.
        _exit(1);
      }
      list->push_back(new VekSession(i, &config.Agents[static_cast<size_t>(i)], options));
    }
    // Stored only once full, so readers see either null or the complete list.
    pool.store(list);
  });
  return pool.load();
}

}  // namespace

std::unique_ptr<SessionManager> NewSessionManager(const VekConfig& config) {
  SetChannelNum(config.Server.Channels);
  return std::make_unique<SessionManager>(getSessionInstance(config));
}

VekErr SessionManager::Load() {
  EventH().Init();
  for (VekSession* session : *sessions_) {
    // The pointer is captured by value and sessions are never freed, so it stays valid in the
    // detached thread. A second Load would run each session twice.
    std::thread([session] { session->Run(); }).detach();
  }
  return nullptr;
}

std::vector<VekSession*>* GetSessions() { return pool.load(); }

VekSession* GetSession(int id) {
  auto* list = pool.load();
  if (list == nullptr || id < 0 || id >= static_cast<int>(list->size())) return nullptr;
  return (*list)[static_cast<size_t>(id)];
}

}  // namespace vek
