/*
 * Applies a changed configuration to the running service without dropping calls. One mutex guards
 * the pointer to the service and is held from reopening the log to the last change applied, so
 * unregistering waits for a reload in progress. The new file is read and parsed in full before
 * Reload touches anything; Reload then sets what can change live and logs the other differences.
 * The service's own config is not replaced, so those differences are measured against it at each
 * reload.
 */
#include "vekapp/reload.h"

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "vekapp/vekapp.h"
#include "vekhttp/handler_table.h"
#include "veklog/veklog.h"
#include "veksessionmanager/veksessionmanager.h"

namespace vek {

namespace {

std::mutex runningMu;  // guards running, and is held for a whole reload
// Not owned: the service must unregister before it is destroyed.
VekExec* running = nullptr;

std::string BotText(const BotConfig& b) { return fmt::format("{}:{}{}", b.IP, b.Port, b.URL2); }

}  // namespace

void RegisterRunningService(VekExec* exec) {
  std::lock_guard lock(runningMu);
  running = exec;
}

void UnregisterRunningService(VekExec* exec) {
  std::lock_guard lock(runningMu);
  // Clears the pointer if it is still this service's, so a late call cannot remove another one
  // registered since.
  if (running == exec) running = nullptr;
}

// Settings that belong together are joined into one text, so a change of address and port gives
// one entry. An entry reads "SERVER channels: 32 -> 64"; equal configurations give an empty list.
std::vector<std::string> ChangesNeedingRestart(const VekConfig& a, const VekConfig& b) {
  std::vector<std::string> out;
  auto differs = [&](const std::string& what, const auto& x, const auto& y) {
    if (x != y) out.push_back(fmt::format("{}: {} -> {}", what, x, y));
  };
  differs("LOG PATH", a.Log.Path, b.Log.Path);
  differs("LOG ROTATE", a.Log.Rotate.YesNo + "/" + a.Log.Rotate.Size + "/" + a.Log.Rotate.Num,
          b.Log.Rotate.YesNo + "/" + b.Log.Rotate.Size + "/" + b.Log.Rotate.Num);
  differs("LOG DISKLIMIT", a.Log.Disklimit, b.Log.Disklimit);
  differs("SERVER channels", a.Server.Channels, b.Server.Channels);
  differs("SERVER drain", a.Server.DrainSec, b.Server.DrainSec);
  differs("SERVER/CALLSIGNAL", a.Server.CSConfig.IP + ":" + std::to_string(a.Server.CSConfig.Port),
          b.Server.CSConfig.IP + ":" + std::to_string(b.Server.CSConfig.Port));
  differs("SERVER/VOICE", a.Server.VoiceConfig.IP + ":" + std::to_string(a.Server.VoiceConfig.Port),
          b.Server.VoiceConfig.IP + ":" + std::to_string(b.Server.VoiceConfig.Port));
  differs(
      "HTTP",
      fmt::format("{} {}:{} testing={}", a.HTTP.Value, a.HTTP.Bind, a.HTTP.Port, a.HTTP.Testing),
      fmt::format("{} {}:{} testing={}", b.HTTP.Value, b.HTTP.Bind, b.HTTP.Port, b.HTTP.Testing));
  differs("STT", a.STT.Name + " " + a.STT.SrcIP + ":" + std::to_string(a.STT.Port),
          b.STT.Name + " " + b.STT.SrcIP + ":" + std::to_string(b.STT.Port));
  differs("TTS", a.TTS.Name + " " + a.TTS.SrcIP + ":" + std::to_string(a.TTS.Port),
          b.TTS.Name + " " + b.TTS.SrcIP + ":" + std::to_string(b.TTS.Port));
  differs("VGWCOMMAND", a.VGWCommand.IP + ":" + std::to_string(a.VGWCommand.Port),
          b.VGWCommand.IP + ":" + std::to_string(b.VGWCommand.Port));
  differs("VOICESAVE", a.Voice.SaveYn + " " + a.Voice.Path, b.Voice.SaveYn + " " + b.Voice.Path);
  differs("AGENT count", a.Agents.size(), b.Agents.size());
  // Agents are compared by position, as far as both lists reach: with 3 and 5 agents the first
  // three are compared and the rest shows in the count alone. An agent inserted at the front
  // therefore appears as a series of changed names.
  for (size_t i = 0; i < std::min(a.Agents.size(), b.Agents.size()); ++i) {
    const AgentConfig& x = a.Agents[i];
    const AgentConfig& y = b.Agents[i];
    differs(fmt::format("AGENT {} name", i + 1), x.Name, y.Name);
    differs(fmt::format("AGENT [{}] action", x.Name), x.Action, y.Action);
    // A missing BOTFAIL becomes "none", so adding or removing the element shows up as a difference
    // too.
    auto botFail = [](const AgentConfig& g) {
      return g.BotFail ? g.BotFail->Action + " " + g.BotFail->TelNo + " " + g.BotFail->Announcement
                       : std::string("none");
    };
    differs(fmt::format("AGENT [{}] BOTFAIL", x.Name), botFail(x), botFail(y));
  }
  return out;
}

void VekExec::Reload(const VekConfig& fresh) {
  const int level = GetLogLevelID(fresh.Log.Level);
  // Compared with the level in force, not with `config`, which still holds the old setting after
  // an earlier reload.
  if (level != Log().Level.load()) {
    Log().Printf(LOG_LEVEL_INFO, -1, "SIGHUP: log level {} -> {}", config->Log.Level,
                 fresh.Log.Level);
    Log().Level.store(level);
  }
  if (handlers_) {
    handlers_->Bot().SetScenarios(fresh.ScenarioMap);
    Log().Printf(LOG_LEVEL_INFO, -1, "SIGHUP: scenario bot: {} dialled number(s)",
                 fresh.ScenarioMap.size());
  }
  if (manager_) {
    for (VekSession* session : manager_->Sessions()) {
      const AgentConfig* agent = session->GetAgentConfig();
      if (agent == nullptr) continue;
      for (const AgentConfig& next : fresh.Agents) {
        // Matched by name, so the order in the new file does not matter here. An agent missing
        // from it keeps its bot.
        if (next.Name != agent->Name) continue;
        // The session's present address is the one that counts. If a first reload went from A to B
        // and a second goes back to A, `config` would show no difference, but the session still
        // has B and must be set.
        const BotConfig before = session->BotForNewCall();
        if (BotText(before) != BotText(next.Bot)) {
          session->SetBotForNewCalls(next.Bot);
          Log().Printf(LOG_LEVEL_INFO, session->GetSessionID(),
                       "SIGHUP: agent [{}] bot {} -> {} for new calls", LogText(agent->Name),
                       LogText(BotText(before)), LogText(BotText(next.Bot)));
        }
        // Names are taken as unique: the first agent of that name decides.
        break;
      }
    }
  }
  for (const std::string& change : ChangesNeedingRestart(*config, fresh)) {
    Log().Printf(LOG_LEVEL_WARN, -1, "SIGHUP: {} takes effect after a restart", LogText(change));
  }
}

void ReloadRunningService() {
  std::lock_guard lock(runningMu);
  if (running == nullptr) return;
  // Done first, so the messages that follow go to the reopened file, and so the log is reopened
  // even when the configuration turns out to be unusable. A failure here does not stop the reload.
  if (VekErr err = Log().ReopenFile()) {
    Log().Printf(LOG_LEVEL_ERROR, -1, "SIGHUP: the log file could not be reopened - {}",
                 err.Cause());
  }
  const std::string file = running->config->GetHomeDir() + "/config/vekbot.xml";
  Log().Printf(LOG_LEVEL_INFO, -1, "SIGHUP: log reopened, reading {} again", file);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  if (in.is_open()) text << in.rdbuf();
  // A failed open sets the stream's fail bit, not its bad bit, so is_open is tested as well; bad()
  // catches an error during the read.
  if (!in.is_open() || in.bad()) {
    Log().Printf(LOG_LEVEL_ERROR, -1, "SIGHUP: {} cannot be read: the configuration stays", file);
    return;
  }
  // Parsed into a separate object, so a file with an error leaves the running service as it was.
  auto [fresh, err] = ParseConfig(text.str(), running->config->GetHomeDir());
  if (err != nullptr) {
    Log().Printf(LOG_LEVEL_ERROR, -1, "SIGHUP: {} - {}: the configuration stays", err.GetMessage(),
                 err.Cause());
    return;
  }
  running->Reload(*fresh);
}

}  // namespace vek
