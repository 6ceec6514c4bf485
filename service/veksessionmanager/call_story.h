// A call's story in the log, at INFO: one line when the call starts (with the call id the bot
// sees), one per turn (the bot's action, the bot's time, the synthesis time and whether it came
// from the cache, how long the caller waited for the answer) and one when it ends (how, after how
// long, how many turns). Texts that come from the wire are escaped like every other log text.
// The call log (call_log.h) tells it the call's moments; everything here only keeps the turn in
// progress and logs, outside its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vek {

class CallStory {
 public:
  using Clock = std::chrono::steady_clock;

  // The call starts: `callId` as the bot sees it ("" for a transcription, which has none).
  void Begin(int session, const std::string& callId, const std::string& station,
             const std::string& caller, Clock::time_point now = Clock::now());
  // A request to the bot has been answered after `botTime` with `action` (or failed: "").
  void BotAnswered(const std::string& action, Clock::duration botTime);
  // The bot could not be asked or its answer was unusable; `why` for the turn line.
  void BotFailed(const std::string& why, Clock::duration botTime);
  // The announcement of the turn was synthesized in `took` (`cached`: from the cache).
  void Synthesized(Clock::duration took, bool cached);
  // The turn's command went to the gateway: the turn's line is logged. `heardAt` is when the
  // caller had finished (steady ns; 0: the call's start, for the first turn).
  void CommandSent(uint32_t command, const std::string& telNo, int64_t heardAtNanos,
                   Clock::time_point now = Clock::now());
  // The call ends: its last line. Ignored when no call is in the story (said once per call).
  void End(const std::string& outcome, Clock::time_point now = Clock::now());
  // How the last command ends the call when the gateway confirms it: "bye by the bot", "bot
  // failure", "transfer to 1588"; "caller hung up" when no command ended it.
  std::string GatewayEndOutcome() const;

 private:
  // The line of the turn in progress (it is over); logged by Print, outside the lock.
  std::string PendingTurnLineLocked(const std::string& command, Clock::time_point now,
                                    int64_t heardAtNanos);
  static void Print(int session, const std::string& line);
  static bool Told();  // the log keeps INFO lines

  mutable std::mutex m_;
  bool active_ = false;
  int session_ = -1;
  std::string callId_;
  Clock::time_point started_{};
  int turns_ = 0;
  // The turn in progress, until its command is sent.
  bool pending_ = false;
  std::string action_;
  std::string failure_;
  Clock::duration botTime_{};
  std::optional<Clock::duration> synthesis_;
  bool cached_ = false;
  // What the last command meant for the call's end.
  std::string ending_;
};

}  // namespace vek
