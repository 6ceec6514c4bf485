// The call record of a session's call in progress and the turn being worked: the session marks
// the moments of a turn here (asked, answered, spoken, command sent) and the call log hands the
// finished records to the recorder. Its own lock guards it (taken alone, never with the
// session's), as the voice task reports utterances and may end the call; the recorder is called
// outside it. Without a recorder every call is a no-op.
//
// Where a turn starts without the caller's words (the no-input and max-speech rules of the
// listening), the session calls Asked with TurnCause::NoInput or TurnCause::MaxSpeech where it
// posts that request; where it hears the caller over an announcement, BargeIn (the turn being
// spoken, or else the next one, carries it, and the console sees a barge-in event).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "call_recorder.h"
#include "records.h"

namespace vek {

struct CallLogOptions {
  std::shared_ptr<CallRecorder> recorder;
  std::string server;       // "<tenant>/<server id>"
  std::string recognizer;   // the STT engine's name
  bool showDigits = false;  // DTMF entries are masked unless set
};

class CallLog {
 public:
  explicit CallLog(const CallLogOptions* options) : options_(options) {}

  bool On() const { return options_ && options_->recorder; }

  // A call started (any earlier one still open is ended first, as the caller's hang-up).
  void Begin(int session, const std::string& agent, const std::string& mode,
             const std::string& station, const std::string& caller, const std::string& callId);
  // The caller's utterance was recognised (voice task): kept for the next speech turn, which is
  // recorded as started by `cause` (speech, or the no-input or max-speech rule).
  void Heard(const std::string& text, int64_t recognizeMs, const std::string& utterance,
             records::TurnCause cause = records::TurnCause::Speech);
  // A request to the bot is posted: a turn starts. `heardSteadyNs` is when the caller finished
  // speaking or keying (0: not known).
  void Asked(records::TurnCause cause, const std::string& text, int64_t heardSteadyNs);
  // The bot answered (or failed: empty action) the oldest request in flight.
  void Answered(int64_t botMs, const std::string& action, const std::string& announcement);
  void Synthesized(int64_t ttsMs, bool cached);
  // A command went to the gateway: the caller hears the bot from now on.
  void CommandSent(bool transfer, const std::string& telNo);
  void BotFailed();
  // The caller spoke over the announcement (the current or next turn carries it).
  void BargeIn();
  // The turn being worked is over: its record goes out.
  void TurnDone();
  // One transcribed utterance of a "voicecapture" call.
  void Transcript(const std::string& direction, const std::string& text, int64_t recognizeMs,
                  const std::string& utterance);
  // How the call is ending, when the session knows better than the gateway's end signal; the
  // first word stands.
  void EndingAs(records::EndCause cause);
  // The call ended: pending turns and the call's record go out. `cause` unless EndingAs said.
  void End(records::EndCause cause);

 private:
  struct Pending {
    records::TurnRecord turn;
    int64_t startSteadyNs = 0;
  };
  // Takes the finished turn out (under the lock) for sending.
  std::optional<records::TurnRecord> FinishCurrentLocked();

  const CallLogOptions* options_;
  std::mutex mu_;
  std::optional<records::CallRecord> call_;
  std::deque<Pending> asked_;       // requests in flight, oldest first
  std::optional<Pending> current_;  // the answered turn being spoken
  struct HeardText {
    std::string text;
    int64_t recognizeMs = -1;
    std::string utterance;
    records::TurnCause cause = records::TurnCause::Speech;
  };
  std::optional<HeardText> heard_;
  bool bargeIn_ = false;
  std::optional<records::EndCause> ending_;
};

}  // namespace vek
