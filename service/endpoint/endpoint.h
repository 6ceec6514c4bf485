// The end-pointer: decides, one 20-ms frame at a time, where a caller's utterance starts and
// ends. One state per listened direction; it counts frames and never reads a clock, so the same
// audio always gives the same decisions. The utterance buffer, its cap, saving and recognition
// stay with the capture (`STT`), which asks its end-pointer about every frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace vek {

inline constexpr int kFrameMs = 20;        // one voice packet
inline constexpr int kFrameSamples = 160;  // 20 ms at 8 kHz
inline constexpr int kFramesPerSecond = 50;

// Frames covering `ms` milliseconds, rounded up (0 for 0 or less).
constexpr int64_t FramesFor(int64_t ms) { return ms <= 0 ? 0 : (ms + kFrameMs - 1) / kFrameMs; }

enum class EndPointEvent {
  kNone,
  kSpeechStart,  // the onset is decided: the caller is speaking (raised once per turn)
  kSpeechEnd,    // the utterance has ended (raised again for every frame fed after it)
  kNoInput,      // no onset within the turn's no-input limit (raised again until Reset)
  kMaxSpeech,    // the utterance reached the turn's max-speech limit: it ends with this frame
};

// What the session knows about the moment a frame was heard.
struct FrameInfo {
  // An announcement is playing on this call (the barge-in window).
  bool promptPlaying = false;
  // The turn is open: the service waits for the caller. A frame with neither flag set only
  // teaches the end-pointer the line's noise; it never starts or ends anything.
  bool listening = true;
  // The announcement audio the gateway plays to the caller during this frame (8 kHz samples,
  // normally one frame's worth), aligned by the session to when it is played; empty when nothing
  // is playing. An echo-aware end-pointer compares what it hears with it, so that the line's
  // faint, late copy of the prompt is never taken for the caller.
  std::span<const int16_t> reference;
};

struct FrameDecision {
  bool keep = false;  // the frame joins the utterance
  EndPointEvent event = EndPointEvent::kNone;
  double rms = 0;  // the frame's energy (RMS of its samples), computed once here
  // When >= 0: of the audio kept since the last Reset, this frame included, only the last
  // `keepLast` samples belong to the utterance (the pre-roll before an onset); the rest may be
  // dropped. The capture must apply it at a kSpeechStart and may apply it earlier. -1: no change.
  int64_t keepLast = -1;
};

// Per-turn limits, in frames (0: off). Set at Reset, from the bot's answer.
struct TurnLimits {
  int64_t noInputFrames = 0;    // kNoInput when no onset this many frames after Reset
  int64_t maxSpeechFrames = 0;  // kMaxSpeech this many frames after the utterance's first speech
};

// Counters shown in the console and log lines of a finished utterance.
struct EndPointCounts {
  int64_t silent = 0;  // non-speech frames in a row
  int64_t speech = 0;  // speech frames since Reset
};

class EndPointer {
 public:
  virtual ~EndPointer() = default;
  virtual FrameDecision OnFrame(std::span<const int16_t> frame, const FrameInfo& info) = 0;
  // A new turn with its limits. What was learned about the line (a noise floor) may persist.
  virtual void Reset(const TurnLimits& limits) = 0;
  void Reset() { Reset(TurnLimits{}); }
  virtual EndPointCounts Counts() const = 0;
  // Whether a finished utterance of this overall energy is to be reported empty (too quiet) and
  // never recognised. Only the energy rule says so.
  virtual bool UtteranceIsEmpty(double utteranceRms) const {
    (void)utteranceRms;
    return false;
  }
};

enum class EndPointMode { kEnergy, kVad };

// "energy" or "vad" (exactly, lower case); nullopt for anything else.
std::optional<EndPointMode> ParseEndPointMode(std::string_view name);
std::string_view EndPointModeName(EndPointMode mode);

inline constexpr int kMinSilenceMs = 20;
inline constexpr int kMaxSilenceMs = 5000;
inline constexpr int kDefaultSilenceMs = 400;

// How one direction listens. The energy rule uses none of the numbers.
struct EndPointSettings {
  EndPointMode mode = EndPointMode::kEnergy;
  int silenceMs = kDefaultSilenceMs;  // vad: non-speech after the last speech that ends it
  int onsetMs = 200;                  // vad: speech needed before an utterance starts
  int preRollMs = 200;                // vad: audio kept from before the first speech
  // vad: a frame is taken for speech only this many dB above the learned noise floor
  // (the absolute quietest speech heard is about -50 dBFS on a silent line).
  double marginDb = 9;
};

// A fresh end-pointer of the settings' mode.
std::unique_ptr<EndPointer> MakeEndPointer(const EndPointSettings& settings);

}  // namespace vek
