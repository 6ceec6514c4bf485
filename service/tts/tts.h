// Speech synthesis: the bot's announcement into audio for the voice gateway.
//
// The configuration's TTS name (compared exactly, case included) picks the engine:
//   "GOOGLE" or empty  Google Cloud Text-to-Speech in TTS.lang (the configuration's), voice name
//                      TTS.voice when set; the samples of its WAV answer (see service/gcloud)
//   "ESPEAK"           the local espeak-ng voice TTS.voice (default "ko"), resampled with libsoxr
//   "RAXONET"          a TTS server at TTS.srcIP:TTS.port, reached through the raxonet library
// Any other name fails every call with VEKERRTTSFailInit and an ERROR log line.
//
// The announcement is SSML-style text and is handed to the engine exactly as given. Audio is
// 16-bit signed little-endian mono PCM at the requested rate (the service always asks for 8000),
// with no header: the gateway plays the bytes as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"

namespace vek {

struct TTSResult {
  std::vector<uint8_t> audio;  // empty on failure
  VekErr err = nullptr;        // nullptr on success
  bool cached = false;         // the audio came from the synthesis cache (the call records say so)
};

// Rates the engines are asked for; anything outside fails with VEKERRTTSFail.
inline constexpr int32_t kTtsMinRate = 4000;
inline constexpr int32_t kTtsMaxRate = 48000;

// Synthesizes `text` with the engine `conf` names. Blocks the calling task until the engine
// answers; safe to call from many tasks at once.
//
// Results:
//   success            audio, nullptr
//   engine failure     no audio, VEKERRTTSFail with this call's cause
//   no audio           no audio, VEKERRTTSFailEmpty (also for an empty text, which is not sent
//                      to any engine)
//   unknown TTS name   no audio, VEKERRTTSFailInit with this call's cause
TTSResult TTS(const TTSConfig& conf, std::string_view text, int32_t rate);

// The engine a TTS element selects: "GOOGLE", "ESPEAK", "RAXONET", or "UNKNOWN" for a name no
// engine answers to (synthesis then fails with VEKERRTTSFailInit). For the start-up summary.
const char* TTSEngineName(const TTSConfig& conf);

// The engine names, in the order above: the one list (the configuration check's known names and
// the synthesis metrics' labels are made from it).
std::span<const std::string_view> KnownTTSEngineNames();

// Names the synthesis metrics' engine labels from KnownTTSEngineNames(); once is enough, again
// is harmless. Start-up calls it before the service serves; a synthesis calls it too.
void NameSynthesisMetrics();

}  // namespace vek
