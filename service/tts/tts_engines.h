// The engines behind TTS, one per file, and what the dispatcher (tts.cpp) expects of them.
// Internal to the module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vekconf/vekconf.h"

namespace vek::tts {

// What one engine call produced. `ok` false: the call failed and `cause` says why (the
// dispatcher turns it into VEKERRTTSFail). `ok` true with no audio: the engine had nothing to say
// (VEKERRTTSFailEmpty).
struct EngineOutput {
  bool ok = false;
  std::vector<uint8_t> audio;  // 16-bit signed little-endian mono PCM at the requested rate
  std::string cause;
};

inline EngineOutput EngineFailure(std::string cause) { return {false, {}, std::move(cause)}; }

// The engines. `text` is non-empty and `rate` lies within kTtsMinRate..kTtsMaxRate.
EngineOutput SynthesizeEspeak(const TTSConfig& conf, std::string_view text, int32_t rate);
EngineOutput SynthesizeRaxonet(const TTSConfig& conf, std::string_view text, int32_t rate);
EngineOutput SynthesizeGoogle(const TTSConfig& conf, std::string_view text, int32_t rate);

}  // namespace vek::tts
