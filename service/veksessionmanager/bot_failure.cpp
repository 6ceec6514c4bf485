// What a dialogue does when a bot turn fails. By default nothing: the dialogue waits until the
// caller hangs up or the call expires. An agent with a BOTFAIL setting instead speaks its
// announcement and has the gateway end or transfer the call, so the caller is not left in silence.
#include <optional>

#include "recorddata/responsecs.h"
#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"
#include "veksessionmanager/session.h"

namespace vek {

namespace {

// The gateway command of a BOTFAIL action; none without BOTFAIL, or for an action the service
// does not know (warned about at start-up; the dialogue then waits, as without BOTFAIL).
std::optional<uint32_t> BotFailCommand(const AgentConfig* agent) {
  if (agent == nullptr || !agent->BotFail) return std::nullopt;
  if (agent->BotFail->Action == "END") return BYE_COMMAND;
  if (agent->BotFail->Action == "TRANSFER") return REFER_COMMAND;
  return std::nullopt;
}

}  // namespace

void VekSession::OnBotFailure() {
  callLog_.BotFailed();
  const std::optional<uint32_t> command = BotFailCommand(agentConfig_);
  if (!command) {  // the dialogue waits
    metrics::Metrics().turnsDropped.For("bot_failed").Inc();
    return;
  }
  callLog_.EndingAs(records::EndCause::BotFailure);
  const BotFailConfig& fail = *agentConfig_->BotFail;
  Log().Printf(LOG_LEVEL_WARN, ID, "BOTFAIL> {} {} announce: {}", fail.Action, fail.TelNo,
               fail.Announcement);
  if (fail.Announcement.empty()) {
    SendCommand(*command, fail.TelNo, {});
  } else {
    SpeakText(*command, fail.Announcement, fail.TelNo);
  }
}

bool VekSession::FailsWithoutAnnouncement(const std::string& text) {
  if (!text.empty() || !BotFailCommand(agentConfig_)) return false;
  OnBotFailure();
  return true;
}

}  // namespace vek
