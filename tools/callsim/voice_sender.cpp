#include "voice_sender.h"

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
                     bool fast)
    : timeline_(timeline), link_(std::move(link)), station_(station), fast_(fast) {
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
        static_cast<int>((pcm.size() + VOICE_PAYLOAD_LEN - 1) / VOICE_PAYLOAD_LEN) + kTailPackets;
  }
  speech_.push_back({pcm, 0, std::move(spoken)});
}

void CallVoice::Tick(int64_t createTime, std::vector<uint8_t>& scratch) {
  if (failed_) return;
  const int count = burst_ > 0 ? std::exchange(burst_, 0) : 1;
  scratch.resize(static_cast<std::size_t>(count) * 2 * VOICE_PACKET_LEN);
  std::vector<Spoken> done;
  VoicePacketFields f;
  f.createTime = createTime;
  f.station = station_;
  uint8_t* out = scratch.data();
  for (int i = 0; i < count; ++i) {
    std::span<const uint8_t> rx;
    if (!speech_.empty()) {
      Speech& s = speech_.front();
      rx = s.pcm.subspan(s.at, std::min(VOICE_PAYLOAD_LEN, s.pcm.size() - s.at));
      s.at += rx.size();
      if (s.at >= s.pcm.size()) {
        done.push_back(std::move(s.spoken));
        speech_.pop_front();
      }
    }
    std::span<const uint8_t> tx;
    if (playAt_ < play_.size()) {
      tx = std::span<const uint8_t>(play_).subspan(
          playAt_, std::min(VOICE_PAYLOAD_LEN, play_.size() - playAt_));
      playAt_ += tx.size();
    }
    f.type = RX;
    f.seq = seqRx_++;
    WriteVoicePacket(f, rx, out);
    f.type = TX;
    f.seq = seqTx_++;
    WriteVoicePacket(f, tx, out + VOICE_PACKET_LEN);
    out += 2 * VOICE_PACKET_LEN;
  }
  // The end of the caller's speech is stamped before its last packet goes out: an answer, which
  // the kernel stamps on arrival, then never seems to come before it (a task held up between the
  // write and a later stamp would let a quick reply look early and lose its latency sample).
  const auto at = Clock::now();
  if (!link_->Send(scratch)) {
    failed_ = true;
    for (Speech& s : speech_) done.push_back(std::move(s.spoken));
    speech_.clear();
    for (Spoken& s : done) {
      boost::asio::post(timeline_.io_, [s = std::move(s)] { s(std::nullopt); });
    }
    return;
  }
  if (done.empty()) return;
  for (Spoken& s : done) boost::asio::post(timeline_.io_, [s = std::move(s), at] { s(at); });
}

}  // namespace callsim
