// The one observer of a session's call: the session marks the moments of the call here (started,
// asked, answered, spoken, command sent, over) once each, with one measurement of each time, and
// the call log tells them both to the call's story in the log (call_story.h, at INFO, always) and,
// as the call's and its turns' records, to the recorder. Its own lock guards the records (taken
// alone, never with the session's), as the voice task reports utterances and may end the call;
// the recorder and the story are called outside it. Without a recorder only the story is told.
//
// Where a turn starts without the caller's words (the no-input and max-speech rules of the
// listening), the session calls Asked with TurnCause::NoInput or TurnCause::MaxSpeech where it
// posts that request; where it hears the caller over an announcement, BargeIn (the turn being
// spoken, or else the next one, carries it, and the console sees a barge-in event).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vekrecords/records.h"
#include "veksessionmanager/call_recorder.h"
#include "veksessionmanager/call_story.h"

namespace vek {

struct CallLogOptions {
  std::shared_ptr<CallRecorder> recorder;
  std::string server;       // "<tenant>/<server id>"
  std::string recognizer;   // the STT engine's name
  bool showDigits = false;  // DTMF entries are masked unless set
};

class CallLog {
 public:
  using Clock = CallStory::Clock;

  explicit CallLog(const CallLogOptions* options) : options_(options) {}

  // Whether records are kept (the story is told either way).
  bool On() const { return options_ && options_->recorder; }

  // A call started (any earlier record still open is ended first, as the caller's hang-up).
  // `callId` as the bot sees it; a transcription ("voicecapture") has none.
  void Begin(int session, const std::string& agent, const std::string& mode,
             const std::string& station, const std::string& caller, const std::string& callId);
  // The caller's utterance was recognised (voice task): kept for the next speech turn, which is
  // recorded as started by `cause` (speech, or the no-input or max-speech rule).
  void Heard(const std::string& text, int64_t recognizeMs, const std::string& utterance,
             records::TurnCause cause = records::TurnCause::Speech);
  // A request to the bot is posted: a turn starts. `heardSteadyNs` is when the caller finished
  // speaking or keying (0: not known).
  void Asked(records::TurnCause cause, const std::string& text, int64_t heardSteadyNs);
  // The bot answered the oldest request in flight after `botTime` with `action`.
  void Answered(Clock::duration botTime, const std::string& action,
                const std::string& announcement);
  // The bot could not be asked, or its answer was unusable (`why`), after `botTime`: the oldest
  // request in flight is over without an action. `dialogueTurn`: it was a turn of the dialogue
  // (the story tells those only).
  void Unanswered(Clock::duration botTime, const std::string& why, bool dialogueTurn);
  // The turn's announcement was synthesized in `took` (`cached`: from the cache).
  void Synthesized(Clock::duration took, bool cached);
  // `command` went to the gateway: the caller hears the bot from now on. `heardAtNanos` is when
  // the caller had finished (steady ns; 0: the call's start).
  void CommandSent(uint32_t command, const std::string& telNo, int64_t heardAtNanos);
  // The session counts a failure of the bot (the call's record keeps the count).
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
  // The call is over as the story tells it (`outcome`: "expiry", "shutdown", ...; said once per
  // call), and, with `cause`, how its record ends (as EndingAs).
  void Over(const std::string& outcome, std::optional<records::EndCause> cause = std::nullopt);
  // The gateway ended the call: the story's outcome is what the last command meant for it.
  void OverByGateway(bool transcription);
  // The session is reset: pending turns and the call's record go out. `cause` unless EndingAs
  // said.
  void End(records::EndCause cause);

 private:
  struct Pending {
    records::TurnRecord turn;
    int64_t startSteadyNs = 0;
  };
  // Takes the finished turn out (under the lock) for sending.
  std::optional<records::TurnRecord> FinishCurrentLocked();

  void AnswerRecord(int64_t botMs, const std::string& action, const std::string& announcement);
  void EndRecord(records::EndCause cause);

  const CallLogOptions* options_;
  CallStory story_;  // its own lock; never called under mu_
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
