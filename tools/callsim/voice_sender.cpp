#include "voice_sender.h"

#include <algorithm>
#include <array>
#include <utility>

#include "gateway_records.h"

namespace callsim {

namespace {

constexpr auto kTick = std::chrono::milliseconds(20);
constexpr int kTailPackets = 50;  // a second of silence ends the utterance for the detector

// The next 20 ms of `q` (silence when it runs out); true when speech was taken.
bool Take(std::deque<uint8_t>& q, std::array<uint8_t, VOICE_PAYLOAD_LEN>& out) {
  out.fill(0);
  if (q.empty()) return false;
  std::size_t n = std::min(q.size(), VOICE_PAYLOAD_LEN);
  std::copy(q.begin(), q.begin() + static_cast<long>(n), out.begin());
  q.erase(q.begin(), q.begin() + static_cast<long>(n));
  return true;
}

}  // namespace

// The one thread that paces every call's voice. Made on first use, joined when the process ends.
class VoiceTimeline {
 public:
  static VoiceTimeline& Shared() {
    static VoiceTimeline timeline;
    return timeline;
  }
  void Add(VoiceSender* s) {
    std::lock_guard lock(mu_);
    senders_.push_back(s);
  }
  // Once this returns, the sender is not ticked any more.
  void Remove(VoiceSender* s) {
    std::lock_guard lock(mu_);
    senders_.erase(std::remove(senders_.begin(), senders_.end(), s), senders_.end());
  }

 private:
  VoiceTimeline() : thread_([this] { Loop(); }) {}
  ~VoiceTimeline() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Loop() {
    auto next = VoiceSender::Clock::now();
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (wake_.wait_until(lock, next, [&] { return stop_; })) return;
      for (VoiceSender* s : senders_) s->Tick();
      next += kTick;
      // When the machine held us up, pace again from now rather than catching up.
      if (VoiceSender::Clock::now() - next > 10 * kTick) next = VoiceSender::Clock::now() + kTick;
    }
  }

  std::mutex mu_;  // senders_ and stop_; held while ticking
  std::condition_variable wake_;
  std::vector<VoiceSender*> senders_;
  bool stop_ = false;
  std::thread thread_;
};

VoiceSender::VoiceSender(Link& link, uint32_t station, bool fast)
    : link_(link), station_(station), fast_(fast), registered_(true) {
  VoiceTimeline::Shared().Add(this);
}

VoiceSender::~VoiceSender() { Stop(); }

void VoiceSender::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
    if (!registered_) return;
    registered_ = false;
  }
  VoiceTimeline::Shared().Remove(this);
}

void VoiceSender::Tick() {
  int count = 1;
  {
    std::lock_guard lock(mu_);
    if (stop_ || failed_) return;
    if (burst_ > 0) count = std::exchange(burst_, 0);  // fast mode: the whole burst now
  }
  for (int i = 0; i < count; ++i) {
    if (!SendTick()) return;
  }
}

bool VoiceSender::Failed() const {
  std::lock_guard lock(mu_);
  return failed_;
}

void VoiceSender::Play(const std::vector<uint8_t>& pcm) {
  std::lock_guard lock(mu_);
  tx_.assign(pcm.begin(), pcm.end());
}

std::optional<VoiceSender::Clock::time_point> VoiceSender::Speak(const std::vector<uint8_t>& pcm) {
  std::unique_lock lock(mu_);
  rx_.insert(rx_.end(), pcm.begin(), pcm.end());
  queuedUpTo_ += pcm.size();
  const uint64_t target = queuedUpTo_;
  if (fast_)
    burst_ +=
        static_cast<int>((pcm.size() + VOICE_PAYLOAD_LEN - 1) / VOICE_PAYLOAD_LEN) + kTailPackets;
  cv_.notify_all();
  cv_.wait(lock, [&] { return stop_ || failed_ || spokenUpTo_ >= target; });
  if (spokenUpTo_ < target) return std::nullopt;
  return lastSpeech_;
}

bool VoiceSender::SendTick() {
  std::array<uint8_t, VOICE_PAYLOAD_LEN> rx{};
  std::array<uint8_t, VOICE_PAYLOAD_LEN> tx{};
  std::size_t speech = 0;
  {
    std::lock_guard lock(mu_);
    speech = std::min(rx_.size(), VOICE_PAYLOAD_LEN);
    Take(rx_, rx);
    Take(tx_, tx);
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  VoicePacketFields f;
  f.createTime = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  f.station = station_;
  f.type = RX;
  f.seq = seqRx_++;
  VoicePacket rxPacket = BuildVoicePacket(f, rx);
  f.type = TX;
  f.seq = seqTx_++;
  VoicePacket txPacket = BuildVoicePacket(f, tx);
  std::array<uint8_t, 2 * VOICE_PACKET_LEN> both;  // one write for the tick
  std::copy(rxPacket.begin(), rxPacket.end(), both.begin());
  std::copy(txPacket.begin(), txPacket.end(), both.begin() + static_cast<long>(rxPacket.size()));
  bool ok = link_.Send(std::span<const uint8_t>(both.data(), rxPacket.size() + txPacket.size()));
  std::lock_guard lock(mu_);
  if (!ok) {
    failed_ = true;
  } else if (speech > 0) {
    spokenUpTo_ += speech;
    lastSpeech_ = Clock::now();
  }
  cv_.notify_all();
  return ok;
}

}  // namespace callsim
