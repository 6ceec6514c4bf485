/*
 * Carries each listening turn from the dialogue to the voice task and works out what a caller
 * packet means against the announcement. NotePrompt stores the audio, BeginTurn moves it into a
 * newly numbered turn, and Current hands out a copy under the lock. CallerListener notices a
 * changed number in Frame and keeps that turn, which BargeIn then judges, so Frame must run first
 * for each packet.
 */
#include "veksessionmanager/listening.h"

#include <algorithm>

namespace vek {

namespace {

constexpr int64_t kSampleRate = 8000;
constexpr int64_t kNanosPerSecond = 1000000000;

}  // namespace

// Joins byte pairs low byte first (0x34, 0x12 gives 0x1234); an odd last byte is dropped. The lock
// is taken only after the conversion, so readers do not wait for it.
void ListenBoard::NotePrompt(std::span<const uint8_t> audio, int64_t sentAt) {
  auto samples = std::make_shared<std::vector<int16_t>>(audio.size() / 2);
  for (std::size_t i = 0; i < samples->size(); ++i) {
    (*samples)[i] = static_cast<int16_t>(
        static_cast<uint16_t>(audio[2 * i] | (static_cast<unsigned>(audio[2 * i + 1]) << 8)));
  }
  std::lock_guard lock(mu_);
  prompt_ = std::move(samples);
  promptSentAt_ = sentAt;
}

void ListenBoard::BeginTurn(const ListeningConfig& listen, const ProcessResp& answer) {
  std::lock_guard lock(mu_);
  ListenTurn next;
  next.number = turn_.number + 1;
  next.limits = LimitsFrom(answer);
  // Taken, not copied, so a later turn without a new announcement cannot inherit this one.
  next.prompt = std::exchange(prompt_, nullptr);
  next.sentAt = promptSentAt_;
  next.bargeIn = listen.StopsPrompt() && answer.Data.BargeIn == "Y";
  turn_ = std::move(next);
}

ListenTurn ListenBoard::Current(int64_t now) {
  std::lock_guard lock(mu_);
  // Playing is also false before sentAt; without the first time check, an announcement not yet
  // begun would be dropped as finished.
  if (turn_.prompt && now > turn_.sentAt && !CallerListener::Playing(turn_, now)) {
    turn_.prompt.reset();
  }
  return turn_;
}

ListenTurn ListenBoard::Current() const {
  std::lock_guard lock(mu_);
  return turn_;
}

void ListenBoard::Clear() {
  std::lock_guard lock(mu_);
  const uint64_t number = turn_.number;
  turn_ = ListenTurn{};
  // Counting on from the old number, not from 0, keeps a later turn from repeating a number the
  // listener already holds.
  turn_.number = number + 1;  // the voice task starts afresh on the next packet
  prompt_.reset();
  promptSentAt_ = 0;
}

TurnLimits LimitsFrom(const ProcessResp& answer) {
  TurnLimits limits;
  if (answer.Data.MaxNoInputTime > 0) {
    limits.noInputFrames = answer.Data.MaxNoInputTime * kFramesPerSecond;
  }
  if (answer.Data.STTMaxTime > 0)
    limits.maxSpeechFrames = answer.Data.STTMaxTime * kFramesPerSecond;
  return limits;
}

bool CallerListener::Playing(const ListenTurn& turn, int64_t now) {
  if (!turn.prompt || turn.prompt->empty() || now < turn.sentAt) return false;
  const int64_t playNanos =
      static_cast<int64_t>(turn.prompt->size()) * kNanosPerSecond / kSampleRate;
  // 16,000 samples play for 2 s; at exactly 2 s the announcement is over.
  return now - turn.sentAt < playNanos;
}

FrameInfo CallerListener::Frame(const ListenTurn& turn, bool listening, int64_t now,
                                bool* newTurn) {
  *newTurn = turn.number != turn_.number;
  if (*newTurn) {
    turn_ = turn;
    bargedIn_ = false;
  }
  FrameInfo info;
  info.listening = listening;
  const bool playing = Playing(turn_, now);
  info.promptPlaying = playing && turn_.bargeIn && listening;
  if (playing) {
    // What the gateway plays to the caller now: the announcement from when its command went.
    const auto& prompt = *turn_.prompt;
    // 100 ms after sentAt this is sample 800. Playing has ensured that it lies inside the prompt,
    // so the subtraction below cannot wrap; the last frame may be shorter.
    const auto at = static_cast<std::size_t>((now - turn_.sentAt) * kSampleRate / kNanosPerSecond);
    const std::size_t n = std::min<std::size_t>(kFrameSamples, prompt.size() - at);
    info.reference = std::span<const int16_t>(prompt).subspan(at, n);
  }
  return info;
}

bool CallerListener::BargeIn(EndPointEvent event, int64_t now) {
  if (event != EndPointEvent::kSpeechStart || bargedIn_ || !turn_.bargeIn) return false;
  if (!Playing(turn_, now)) return false;
  bargedIn_ = true;
  return true;
}

}  // namespace vek
