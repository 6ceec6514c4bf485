// Audio of the simulator: 16-bit signed little-endian mono PCM.
#pragma once

#include <string>
#include <string_view>

namespace ttssim {

// A sine tone of `ms` milliseconds. volume is a percentage (negative: 100).
std::string Tone(int hz, int ms, int sampleRate, int volume);

// espeak-ng speech of `text` resampled to sampleRate; speed is a percentage of the normal rate
// (negative: normal). Empty, with *error set, when espeak-ng can't speak.
std::string EspeakSpeech(std::string_view text, const std::string& voice, int sampleRate, int speed,
                         std::string* error);

}  // namespace ttssim
