/*
 * Collects the parts of one dialogue turn and writes them as a single log line once its command is
 * sent. An answer or a failure opens the turn, the synthesis time is added to it, and CommandSent
 * closes it. A turn that gets no command is closed by the next answer or by End, so it still has
 * its line and its number. The line is built under m_ and printed after the lock is released.
 */
#include "veksessionmanager/call_story.h"

#include <fmt/format.h>

#include "recorddata/responsecs.h"
#include "veklog/veklog.h"

namespace vek {

namespace {

long long Ms(CallStory::Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// One decimal, rounded: 83460 ms becomes "83.5 s".
std::string Seconds(CallStory::Clock::duration d) {
  return fmt::format("{:.1f} s", std::chrono::duration<double>(d).count());
}

// Never returns "none", which PendingTurnLineLocked uses to mark a turn without a command.
const char* CommandName(uint32_t command) {
  switch (command) {
    case TTS_COMMAND:
      return "TTS";
    case REFER_COMMAND:
      return "REFER";
    case BYE_COMMAND:
      return "BYE";
    case DTMF_COMMAND:
      return "DTMF";
    default:
      return "OTHER";
  }
}

}  // namespace

void CallStory::Begin(int session, const std::string& callId, const std::string& station,
                      const std::string& caller, Clock::time_point now) {
  {
    std::lock_guard lock(m_);
    active_ = true;
    session_ = session;
    callId_ = callId;
    started_ = now;
    turns_ = 0;
    pending_ = false;
    ending_.clear();
  }
  Log().Printf(LOG_LEVEL_INFO, session, "Call [{}] started - station {}, caller {}",
               LogText(callId), LogText(station), LogText(caller));
}

// A turn still pending is written out before its fields are overwritten. The session number is
// copied under the lock, as a new Begin could change it before Print runs.
void CallStory::BotAnswered(const std::string& action, Clock::duration botTime) {
  std::string unsent;  // logged outside the lock
  std::unique_lock lock(m_);
  if (!active_) return;
  if (pending_) unsent = PendingTurnLineLocked("none", Clock::now(), 0);
  pending_ = true;
  action_ = action;
  failure_.clear();
  botTime_ = botTime;
  synthesis_.reset();
  const int session = session_;
  lock.unlock();
  Print(session, unsent);
}

// A non-empty failure_ is what marks the turn as failed, here and in CommandSent, so `why` has to
// carry some text.
void CallStory::BotFailed(const std::string& why, Clock::duration botTime) {
  std::string unsent;  // logged outside the lock
  std::unique_lock lock(m_);
  if (!active_) return;
  if (pending_) unsent = PendingTurnLineLocked("none", Clock::now(), 0);
  pending_ = true;
  action_.clear();
  failure_ = why;
  botTime_ = botTime;
  synthesis_.reset();
  const int session = session_;
  lock.unlock();
  Print(session, unsent);
}

// Has to come after the answer, since each answer clears the previous synthesis time.
void CallStory::Synthesized(Clock::duration took, bool cached) {
  std::lock_guard lock(m_);
  synthesis_ = took;
  cached_ = cached;
}

void CallStory::CommandSent(uint32_t command, const std::string& telNo, int64_t heardAtNanos,
                            Clock::time_point now) {
  std::unique_lock lock(m_);
  if (!active_) return;
  const bool failed = !failure_.empty();
  // Noted before the check for a pending turn, so a command outside a turn also decides the
  // outcome. After a failed turn, REFER to 1588 gives "bot failure, transfer to 1588".
  if (command == BYE_COMMAND) ending_ = failed ? "bot failure" : "bye by the bot";
  if (command == REFER_COMMAND) {
    ending_ = (failed ? "bot failure, transfer to " : "transfer to ") + LogText(telNo);
  }
  if (!pending_) return;
  std::string line = PendingTurnLineLocked(CommandName(command), now, heardAtNanos);
  const int session = session_;
  lock.unlock();
  Print(session, line);
}

// The story's lines are INFO: below that level they are not even formatted.
bool CallStory::Told() { return LOG_LEVEL_INFO >= Log().Level; }

// An empty line means that there was no turn to tell or that INFO is off.
void CallStory::Print(int session, const std::string& line) {
  if (!line.empty()) Log().Print(LOG_LEVEL_INFO, session, line);
}

// The caller holds m_. The turn is closed and counted before the level check, so the total in the
// last line does not depend on the log level.
std::string CallStory::PendingTurnLineLocked(const std::string& command, Clock::time_point now,
                                             int64_t heardAtNanos) {
  pending_ = false;
  ++turns_;
  if (!Told()) return {};
  const Clock::time_point heard =
      heardAtNanos > 0 ? Clock::time_point(std::chrono::nanoseconds(heardAtNanos)) : started_;
  std::string answer =
      failure_.empty() ? "action " + LogText(action_) : "bot failed (" + LogText(failure_) + ")";
  std::string synthesis =
      synthesis_ ? fmt::format("synthesis {} ms{}", Ms(*synthesis_), cached_ ? " (cached)" : "")
                 : std::string("no synthesis");
  // Without a command the caller heard no answer, so there is no waiting time to give.
  std::string wait = command == "none"
                         ? std::string("no command sent")
                         : fmt::format("command {}, caller waited {} ms", command, Ms(now - heard));
  return fmt::format("Call [{}] turn {} - {}, bot {} ms, {}, {}", LogText(callId_), turns_, answer,
                     Ms(botTime_), synthesis, wait);
}

void CallStory::End(const std::string& outcome, Clock::time_point now) {
  std::unique_lock lock(m_);
  if (!active_) return;
  // Done before the last line is built, so that its turn count includes this turn; it is also
  // printed first.
  std::string turn = pending_ ? PendingTurnLineLocked("none", now, 0) : std::string();
  active_ = false;
  // The outcome is inserted as it is, because a transfer number in it already went through LogText
  // in CommandSent.
  std::string line = Told()
                         ? fmt::format("Call [{}] ended - {}, duration {}, {} turn(s)",
                                       LogText(callId_), outcome, Seconds(now - started_), turns_)
                         : std::string();
  const int session = session_;
  lock.unlock();
  Print(session, turn);
  Print(session, line);
}

// Stays readable after End, as only the next Begin clears ending_.
std::string CallStory::GatewayEndOutcome() const {
  std::lock_guard lock(m_);
  return ending_.empty() ? "caller hung up" : ending_;
}

}  // namespace vek
