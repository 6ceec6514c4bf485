// The voice of the calls, as the gateway sends it: one RX packet (the caller) and one TX packet
// (what the gateway plays) every 20 ms on each call's voice connection. The caller's side is
// silence unless Speak queued audio; the other side carries the announcement being played.
//
// One paced timeline on the simulator's event loop sends every call's voice: each 20 ms tick it
// builds each call's two packets in one buffer and hands them to the kernel in one non-blocking
// write, so a thousand calls cost one wake-up per tick and one write per call, with no thread,
// lock or sleep per call. The timer only runs while a call has voice.
//
// Internal to callsim; it carries Asio.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "line_audio.h"
#include "link.h"

namespace callsim {

class CallVoice;

class VoiceTimeline {
 public:
  explicit VoiceTimeline(boost::asio::io_context& io);
  VoiceTimeline(const VoiceTimeline&) = delete;
  VoiceTimeline& operator=(const VoiceTimeline&) = delete;

 private:
  friend class CallVoice;
  void Add(CallVoice* v);
  void Remove(CallVoice* v);
  void Arm();
  void Tick();

  boost::asio::io_context& io_;
  boost::asio::steady_timer timer_;
  std::vector<CallVoice*> voices_;
  std::chrono::steady_clock::time_point next_{};
  bool running_ = false;
  std::vector<uint8_t> scratch_;  // one call's packets of a tick
};

class CallVoice {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs on the loop once the speech is out: when the packet that holds its true end of speech
  // went (the end of the voice in the recording, not of the file; FindSpeech), or nothing when
  // the link failed first.
  using Spoken = std::function<void(std::optional<Clock::time_point>)>;

  // Starts sending on `link`. In `fast` mode the caller's speech and one second of silence after
  // it go out in one write; the silence between turns stays paced in real time. With a `line`,
  // every caller packet goes through it (noise, echo of what is played).
  CallVoice(VoiceTimeline& timeline, std::shared_ptr<Link> link, uint32_t station, bool fast,
            std::unique_ptr<LineMixer> line = nullptr);
  ~CallVoice();  // Stop
  CallVoice(const CallVoice&) = delete;
  CallVoice& operator=(const CallVoice&) = delete;

  // Sends `pcm` as the caller's speech after what is queued. `pcm` must stay alive and unchanged
  // until `spoken` has run (or the voice stopped).
  void Speak(std::span<const uint8_t> pcm, Spoken spoken);
  // Plays `pcm` on the gateway's own side (replacing what was playing).
  void Play(std::vector<uint8_t> pcm);
  // No more voice goes out; speech still queued is dropped without its callback.
  void Stop();
  // The link failed: no more voice goes out.
  bool Failed() const { return failed_; }
  // When the packet holding the first voiced frame of the latest speech went (none before).
  std::optional<Clock::time_point> OnsetAt() const { return onsetAt_; }

 private:
  friend class VoiceTimeline;
  struct Speech {
    std::span<const uint8_t> pcm;
    std::size_t at = 0;
    SpeechBounds voice;  // where the voice is in pcm
    Spoken spoken;
    std::optional<Clock::time_point> endAt;
  };
  // This call's packets of one tick (in fast mode the whole burst that is due), in one write.
  void Tick(int64_t createTime, std::vector<uint8_t>& scratch);

  VoiceTimeline& timeline_;
  std::shared_ptr<Link> link_;
  const uint32_t station_;
  const bool fast_;
  bool registered_ = false;
  bool failed_ = false;
  std::unique_ptr<LineMixer> line_;
  std::optional<Clock::time_point> onsetAt_;
  std::deque<Speech> speech_;  // caller speech still to send
  std::vector<uint8_t> play_;  // announcement being played
  std::size_t playAt_ = 0;
  int burst_ = 0;  // packets to send without pacing (fast mode)
  uint32_t seqRx_ = 0;
  uint32_t seqTx_ = 0;
};

}  // namespace callsim
