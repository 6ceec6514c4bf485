#include "call_log.h"

#include <chrono>
#include <utility>
#include <vector>

namespace vek {

namespace {

using records::CallRecord;
using records::EndCause;
using records::TurnCause;
using records::TurnRecord;

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t MsSince(int64_t steadyNs) { return steadyNs > 0 ? (SteadyNs() - steadyNs) / 1000000 : -1; }

}  // namespace

void CallLog::Begin(int session, const std::string& agent, const std::string& mode,
                    const std::string& station, const std::string& caller,
                    const std::string& callId) {
  if (!On()) return;
  End(EndCause::CallerHangup);  // a call whose end never came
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
  p.startSteadyNs = heardSteadyNs > 0 ? heardSteadyNs : SteadyNs();
  TurnRecord& t = p.turn;
  t.callRecordId = call_->id;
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
  if (cause == TurnCause::Speech && heard_) {
    t.cause = heard_->cause;
    t.recognizeMs = heard_->recognizeMs;
    t.utterance = heard_->utterance;
    heard_.reset();
  }
  t.bargeIn = std::exchange(bargeIn_, false);
  asked_.push_back(std::move(p));
}

void CallLog::Answered(int64_t botMs, const std::string& action, const std::string& announcement) {
  if (!On()) return;
  std::optional<TurnRecord> unfinished;
  std::optional<CallRecord> call;
  {
    std::lock_guard lock(mu_);
    if (!call_ || asked_.empty()) return;
    unfinished = FinishCurrentLocked();
    if (unfinished) call = call_;
    current_ = std::move(asked_.front());
    asked_.pop_front();
    current_->turn.botMs = botMs;
    current_->turn.action = action;
    current_->turn.announcement = announcement;
  }
  if (unfinished) options_->recorder->Turn(*call, *unfinished);
}

void CallLog::Synthesized(int64_t ttsMs, bool cached) {
  if (!On()) return;
  std::lock_guard lock(mu_);
  if (!current_) return;
  current_->turn.ttsMs = ttsMs;
  current_->turn.ttsCached = cached;
}

void CallLog::CommandSent(bool transfer, const std::string& telNo) {
  if (!On()) return;
  std::lock_guard lock(mu_);
  if (!call_) return;
  if (call_->answerMs == 0) call_->answerMs = WallMs();
  if (transfer) call_->transferTo = telNo;
  if (current_ && current_->turn.firstByteMs < 0)
    current_->turn.firstByteMs = MsSince(current_->startSteadyNs);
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

void CallLog::End(EndCause cause) {
  if (!On()) return;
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
    call_.reset();
  }
  for (const TurnRecord& turn : turns) options_->recorder->Turn(*call, turn);
  options_->recorder->CallEnded(*call);
}

}  // namespace vek
