// The voice of one call, as the gateway sends it: one RX packet (the caller) and one TX packet
// (what the gateway plays) every 20 ms on the call's voice connection. The caller's side is
// silence unless Speak queued audio; the other side carries the announcement being played.
//
// Every call's voice is sent by one paced timeline (one thread for all calls): each 20 ms tick it
// writes each call's two packets in one write, so a thousand calls cost one wake-up per tick
// rather than a thread and a sleep per call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "link.h"

namespace callsim {

class VoiceSender {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts sending on `link` (which must stay open while the sender runs). In `fast` mode the
  // caller's speech and one second of silence after it go out back to back; the silence between
  // turns stays paced in real time.
  VoiceSender(Link& link, uint32_t station, bool fast);
  ~VoiceSender();  // Stop
  VoiceSender(const VoiceSender&) = delete;
  VoiceSender& operator=(const VoiceSender&) = delete;

  // Sends `pcm` as the caller's speech and waits until its last packet is out. Returns when
  // that was, or nothing when the link failed or the sender stopped first.
  std::optional<Clock::time_point> Speak(const std::vector<uint8_t>& pcm);
  // Plays `pcm` on the gateway's own side (replacing what was playing).
  void Play(const std::vector<uint8_t>& pcm);
  void Stop();
  // The link failed: no more voice goes out.
  bool Failed() const;

 private:
  friend class VoiceTimeline;
  // The timeline's tick for this call: one packet of each direction (in fast mode the whole
  // burst that is due).
  void Tick();
  // One packet of each direction. False when the link failed.
  bool SendTick();

  Link& link_;
  const uint32_t station_;
  const bool fast_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool failed_ = false;
  std::deque<uint8_t> rx_;   // caller speech still to send
  std::deque<uint8_t> tx_;   // announcement still to play
  int burst_ = 0;            // packets to send without pacing (fast mode)
  uint64_t spokenUpTo_ = 0;  // speech bytes sent so far, in total
  uint64_t queuedUpTo_ = 0;  // speech bytes queued so far, in total
  Clock::time_point lastSpeech_{};
  uint32_t seqRx_ = 0;
  uint32_t seqTx_ = 0;
  bool registered_ = false;
};

}  // namespace callsim
