#include "voice_sender.h"

#include <array>
#include <boost/asio/post.hpp>
#include <utility>

#include "gateway_records.h"

namespace callsim {

namespace {

constexpr auto kTick = std::chrono::milliseconds(20);
constexpr int kTailPackets = 50;  // a second of silence ends the utterance for the detector

}  // namespace

VoiceTimeline::VoiceTimeline(boost::asio::io_context& io) : io_(io), timer_(io) {}

void VoiceTimeline::Add(CallVoice* v) {
  voices_.push_back(v);
  if (running_) return;
  running_ = true;
  next_ = std::chrono::steady_clock::now();
  Arm();
}

void VoiceTimeline::Remove(CallVoice* v) { std::erase(voices_, v); }

void VoiceTimeline::Arm() {
  timer_.expires_at(next_);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) Tick();
  });
}

void VoiceTimeline::Tick() {
  if (voices_.empty()) {  // nobody to speak for: the timer rests until the next call
    running_ = false;
    return;
  }
  const auto created = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // Speech callbacks are posted, never run here, so the list does not change under the loop.
  for (CallVoice* v : voices_) v->Tick(created, scratch_);
  next_ += kTick;
  // When the machine held us up, pace again from now rather than catching up.
  const auto now = std::chrono::steady_clock::now();
  if (now - next_ > 10 * kTick) next_ = now + kTick;
  Arm();
}

CallVoice::CallVoice(VoiceTimeline& timeline, std::shared_ptr<Link> link, uint32_t station,
                     bool fast, std::unique_ptr<LineMixer> line)
    : timeline_(timeline),
      link_(std::move(link)),
      station_(station),
      fast_(fast),
      line_(std::move(line)) {
  registered_ = true;
  timeline_.Add(this);
}

CallVoice::~CallVoice() { Stop(); }

void CallVoice::Stop() {
  speech_.clear();
  if (!registered_) return;
  registered_ = false;
  timeline_.Remove(this);
}

void CallVoice::Play(std::vector<uint8_t> pcm) {
  play_ = std::move(pcm);
  playAt_ = 0;
}

void CallVoice::Speak(std::span<const uint8_t> pcm, Spoken spoken) {
  if (failed_ || !registered_) {
    boost::asio::post(timeline_.io_, [spoken = std::move(spoken)] { spoken(std::nullopt); });
    return;
  }
  if (fast_) {
    burst_ +=
        static_cast<int>((pcm.size() + kVoicePayloadLen - 1) / kVoicePayloadLen) + kTailPackets;
  }
  SpeechBounds voice = FindSpeech(pcm);
  if (voice.end == 0) voice = {pcm.size(), pcm.size()};  // nothing voiced: its end is the file's
  speech_.push_back({pcm, 0, voice, std::move(spoken), std::nullopt});
}

void CallVoice::Tick(int64_t createTime, std::vector<uint8_t>& scratch) {
  if (failed_) return;
  const int count = burst_ > 0 ? std::exchange(burst_, 0) : 1;
  scratch.resize(static_cast<std::size_t>(count) * 2 * kVoicePacketLen);
  struct Done {
    Spoken spoken;
    bool atNow;  // its end of speech is in this tick
    Clock::time_point at;
  };
  std::vector<Done> done;
  bool onsetNow = false;
  bool endNow = false;
  std::array<uint8_t, kVoicePayloadLen> mixed{};
  VoicePacketFields f;
  f.createTime = createTime;
  f.station = station_;
  uint8_t* out = scratch.data();
  for (int i = 0; i < count; ++i) {
    std::span<const uint8_t> rx;
    if (!speech_.empty()) {
      Speech& s = speech_.front();
      rx = s.pcm.subspan(s.at, std::min(kVoicePayloadLen, s.pcm.size() - s.at));
      const std::size_t from = s.at;
      s.at += rx.size();
      if (from <= s.voice.onset && s.voice.onset < s.at) onsetNow = true;
      if (!s.endAt && s.at >= s.voice.end) {
        endNow = true;
        s.endAt = Clock::time_point{};  // filled with this tick's time below
      }
      if (s.at >= s.pcm.size()) {
        const bool thisTick = s.endAt == Clock::time_point{};
        done.push_back({std::move(s.spoken), thisTick, s.endAt.value_or(Clock::time_point{})});
        speech_.pop_front();
      }
    }
    std::span<const uint8_t> tx;
    if (playAt_ < play_.size()) {
      tx = std::span<const uint8_t>(play_).subspan(
          playAt_, std::min(kVoicePayloadLen, play_.size() - playAt_));
      playAt_ += tx.size();
    }
    if (line_) {
      line_->Mix(rx, tx, mixed.data());
      rx = mixed;
    }
    f.type = RX;
    f.seq = seqRx_++;
    WriteVoicePacket(f, rx, out);
    f.type = TX;
    f.seq = seqTx_++;
    WriteVoicePacket(f, tx, out + kVoicePacketLen);
    out += 2 * kVoicePacketLen;
  }
  // The end of the caller's speech is stamped before its last packet goes out: an answer, which
  // the kernel stamps on arrival, then never seems to come before it (a task held up between the
  // write and a later stamp would let a quick reply look early and lose its latency sample).
  const auto at = Clock::now();
  if (!link_->Send(scratch)) {
    failed_ = true;
    for (Speech& s : speech_) done.push_back({std::move(s.spoken), false, {}});
    speech_.clear();
    for (Done& d : done) {
      boost::asio::post(timeline_.io_, [s = std::move(d.spoken)] { s(std::nullopt); });
    }
    return;
  }
  if (onsetNow) onsetAt_ = at;
  if (endNow && !speech_.empty() && speech_.front().endAt == Clock::time_point{}) {
    speech_.front().endAt = at;
  }
  for (Done& d : done) {
    const auto end = d.atNow ? at : d.at;
    boost::asio::post(timeline_.io_, [s = std::move(d.spoken), end] { s(end); });
  }
}

}  // namespace callsim
