/*
 * Turns the moments of a session's call into numbered turn records and one call record for the
 * recorder, while passing the same moments to the story. A request waits in asked_ from Asked
 * until its answer moves it to current_, where synthesis and command times are filled in.
 * TurnDone, the next answer or the end of the call then takes it out and numbers it from the count
 * kept in call_. Begin has to come first, because no turn is recorded without an open call_.
 */
#include "veksessionmanager/call_log.h"

#include <chrono>
#include <utility>
#include <vector>

#include "recorddata/responsecs.h"

namespace vek {

namespace {

using records::CallRecord;
using records::EndCause;
using records::TurnCause;
using records::TurnRecord;

// Wall time is for the dates in the records only; intervals come from the steady clock, which a
// change of the system time cannot shift.
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t Ns(CallLog::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t SteadyNs() { return Ns(CallLog::Clock::now()); }

int64_t Ms(CallLog::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A start of 0 or less means "not known" and gives -1. Otherwise the result is cut to whole
// milliseconds: 5000000 to 17900000 ns gives 12.
int64_t MsBetween(int64_t steadyNs, int64_t nowNs) {
  return steadyNs > 0 ? (nowNs - steadyNs) / 1000000 : -1;
}

int64_t MsSince(int64_t steadyNs) { return MsBetween(steadyNs, SteadyNs()); }

}  // namespace

void CallLog::Begin(int session, const std::string& agent, const std::string& mode,
                    const std::string& station, const std::string& caller,
                    const std::string& callId) {
  story_.Begin(session, mode == "voicecapture" ? "transcription" : callId, station, caller);
  if (!On()) return;
  // EndRecord takes mu_ itself, so it has to run before the block below locks it; the mutex is not
  // recursive.
  EndRecord(EndCause::CallerHangup);  // a call whose end never came
  CallRecord call;
  call.startMs = WallMs();
  call.id = records::NewRecordId(call.startMs);
  call.callId = callId;
  call.server = options_->server;
  call.session = session;
  call.agent = agent;
  call.station = station;
  call.caller = caller;
  call.mode = mode;
  if (mode == "voicecapture") call.answerMs = call.startMs;  // nothing to wait for
  {
    std::lock_guard lock(mu_);
    call_ = call;
    asked_.clear();
    current_.reset();
    heard_.reset();
    bargeIn_ = false;
    ending_.reset();
  }
  options_->recorder->CallStarted(call);
}

// There is one slot, so a second utterance before the next speech turn replaces the first.
void CallLog::Heard(const std::string& text, int64_t recognizeMs, const std::string& utterance,
                    TurnCause cause) {
  if (!On()) return;
  std::lock_guard lock(mu_);
  heard_ = HeardText{text, recognizeMs, utterance, cause};
}

void CallLog::Asked(TurnCause cause, const std::string& text, int64_t heardSteadyNs) {
  if (!On()) return;
  std::lock_guard lock(mu_);
  if (!call_) return;
  Pending p;
  // Without a known moment the turn starts now, so that firstByteMs can still be measured.
  p.startSteadyNs = heardSteadyNs > 0 ? heardSteadyNs : SteadyNs();
  TurnRecord& t = p.turn;
  t.callRecordId = call_->id;
  // The start is moved back onto the wall clock by the steady time already gone: at wall time
  // 10000 with the caller done 300 ms ago, atMs is 9700.
  t.atMs = WallMs() - MsSince(p.startSteadyNs);
  t.cause = cause;
  t.direction = "RX";
  t.recognizer = cause == TurnCause::Speech ? options_->recognizer : "";
  t.waitMs = heardSteadyNs > 0 ? MsSince(heardSteadyNs) : -1;
  if (cause == TurnCause::Digits) {
    t.text = options_->showDigits ? text : records::MaskDigits(text);
  } else {
    t.text = text;
  }
  // What the recogniser reported overrides the cause passed in, and is used once. A digits or init
  // turn leaves it for the next speech turn.
  if (cause == TurnCause::Speech && heard_) {
    t.cause = heard_->cause;
    t.recognizeMs = heard_->recognizeMs;
    t.utterance = heard_->utterance;
    heard_.reset();
  }
  // A barge-in noted while no turn was current marks this turn only; the exchange clears it for
  // the one after.
  t.bargeIn = std::exchange(bargeIn_, false);
  asked_.push_back(std::move(p));
}

void CallLog::Answered(Clock::duration botTime, const std::string& action,
                       const std::string& announcement) {
  story_.BotAnswered(action, botTime);
  AnswerRecord(Ms(botTime), action, announcement);
}

// The request still has to leave asked_, or the next answer would be matched to it; so botMs is
// recorded with an empty action.
void CallLog::Unanswered(Clock::duration botTime, const std::string& why, bool dialogueTurn) {
  if (dialogueTurn) story_.BotFailed(why, botTime);
  AnswerRecord(Ms(botTime), "", "");  // the record's side of it: an answer without an action
}

// Answers carry no request id: they are matched to requests purely by order, oldest first. A turn
// still current when the next answer arrives is finished here, as current_ holds just one.
void CallLog::AnswerRecord(int64_t botMs, const std::string& action,
                           const std::string& announcement) {
  if (!On()) return;
  std::optional<TurnRecord> unfinished;
  std::optional<CallRecord> call;
  {
    std::lock_guard lock(mu_);
    if (!call_ || asked_.empty()) return;
    unfinished = FinishCurrentLocked();
    // Copied after the finish, so that the call's turn count already includes the turn sent with
    // it.
    if (unfinished) call = call_;
    current_ = std::move(asked_.front());
    asked_.pop_front();
    current_->turn.botMs = botMs;
    current_->turn.action = action;
    current_->turn.announcement = announcement;
  }
  if (unfinished) options_->recorder->Turn(*call, *unfinished);
}

// Applies to the turn answered last, so it has to follow Answered and precede TurnDone.
void CallLog::Synthesized(Clock::duration took, bool cached) {
  story_.Synthesized(took, cached);
  if (!On()) return;
  std::lock_guard lock(mu_);
  if (!current_) return;
  current_->turn.ttsMs = Ms(took);
  current_->turn.ttsCached = cached;
}

void CallLog::CommandSent(uint32_t command, const std::string& telNo, int64_t heardAtNanos) {
  // Read once, so that the story and the record measure to the same instant.
  const Clock::time_point now = Clock::now();
  story_.CommandSent(command, telNo, heardAtNanos, now);
  if (!On()) return;
  std::lock_guard lock(mu_);
  if (!call_) return;
  // The first command of the call marks it as answered; 0 stands for "not yet".
  if (call_->answerMs == 0) call_->answerMs = WallMs();
  if (command == REFER_COMMAND) call_->transferTo = telNo;
  // Later commands of the same turn leave the first time in place.
  if (current_ && current_->turn.firstByteMs < 0)
    current_->turn.firstByteMs = MsBetween(current_->startSteadyNs, Ns(now));
}

void CallLog::BotFailed() {
  if (!On()) return;
  std::lock_guard lock(mu_);
  if (call_) ++call_->botFailures;
}

void CallLog::BargeIn() {
  if (!On()) return;
  std::optional<CallRecord> call;
  {
    std::lock_guard lock(mu_);
    if (!call_) return;
    if (current_) {
      current_->turn.bargeIn = true;
    } else {
      bargeIn_ = true;
    }
    call = call_;
  }
  options_->recorder->BargeIn(*call);
}

// The caller holds mu_. Numbers are given here and not in Asked, so they follow the order in which
// turns finish.
std::optional<TurnRecord> CallLog::FinishCurrentLocked() {
  if (!current_ || !call_) return std::nullopt;
  TurnRecord turn = std::move(current_->turn);
  current_.reset();
  turn.n = ++call_->turns;
  return turn;
}

void CallLog::TurnDone() {
  if (!On()) return;
  std::optional<TurnRecord> turn;
  std::optional<CallRecord> call;
  {
    std::lock_guard lock(mu_);
    turn = FinishCurrentLocked();
    if (!turn) return;
    call = call_;
  }
  options_->recorder->Turn(*call, *turn);
}

// Skips asked_ and current_, as no bot answer is awaited: the turn is complete at once and takes
// the next number of the call.
void CallLog::Transcript(const std::string& direction, const std::string& text, int64_t recognizeMs,
                         const std::string& utterance) {
  if (!On()) return;
  TurnRecord turn;
  std::optional<CallRecord> call;
  {
    std::lock_guard lock(mu_);
    if (!call_) return;
    turn.callRecordId = call_->id;
    turn.n = ++call_->turns;
    turn.atMs = WallMs();
    turn.cause = TurnCause::Speech;
    turn.direction = direction;
    turn.text = text;
    turn.recognizer = options_->recognizer;
    turn.recognizeMs = recognizeMs;
    turn.utterance = utterance;
    call = call_;
  }
  options_->recorder->Turn(*call, turn);
}

void CallLog::EndingAs(EndCause cause) {
  if (!On()) return;
  std::lock_guard lock(mu_);
  if (call_ && !ending_) ending_ = cause;
}

// Ends only the story; the record stays open, keeping the cause, until End sends it.
void CallLog::Over(const std::string& outcome, std::optional<EndCause> cause) {
  story_.End(outcome);
  if (cause) EndingAs(*cause);
}

void CallLog::OverByGateway(bool transcription) {
  story_.End(transcription ? "ended by the gateway" : story_.GatewayEndOutcome());
}

void CallLog::End(EndCause cause) {
  if (!On()) return;
  EndRecord(cause);
}

// Closes the call in the order its turns happened: the current one first, then the unanswered
// ones. With two turns sent, one current and one waiting, these get 3 and 4, and the call goes out
// with a count of 4.
void CallLog::EndRecord(EndCause cause) {
  std::vector<TurnRecord> turns;
  std::optional<CallRecord> call;
  {
    std::lock_guard lock(mu_);
    if (!call_) return;
    // Requests the bot never answered are kept as turns too: the caller's side of them happened.
    if (auto turn = FinishCurrentLocked()) turns.push_back(std::move(*turn));
    for (Pending& p : asked_) {
      p.turn.n = ++call_->turns;
      turns.push_back(std::move(p.turn));
    }
    asked_.clear();
    call_->endMs = WallMs();
    call_->endCause = ending_.value_or(cause);
    call = std::move(call_);
    // A moved-from optional still holds a value, so without the reset a second End would report
    // the call again.
    call_.reset();
  }
  for (const TurnRecord& turn : turns) options_->recorder->Turn(*call, turn);
  options_->recorder->CallEnded(*call);
}

}  // namespace vek
