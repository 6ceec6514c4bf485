// Caller audio in, announcements out. The service speaks 8 kHz 16-bit little-endian mono PCM;
// everything here converts to or from that.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace callsim {

inline constexpr int kSampleRate = 8000;
inline constexpr int kBytesPerMs = kSampleRate * 2 / 1000;

// Reads a file of caller audio as 8 kHz 16-bit little-endian mono PCM bytes. Files named .pcm or
// .raw are taken as that format already; anything else is opened by libsndfile (WAV and the
// formats it knows), mixed down to one channel and resampled to 8 kHz. Nothing, with the reason
// in `error`, for a file that cannot be read or holds no audio.
std::optional<std::vector<uint8_t>> ReadCallerAudio(const std::string& path, std::string* error);

// Writes 8 kHz 16-bit little-endian mono PCM as a WAV file. An odd trailing byte is dropped.
bool WriteWav(const std::string& path, std::span<const uint8_t> pcm, std::string* error);

// A sine tone at 8 kHz: loud enough for the service's speech detector.
std::vector<uint8_t> Tone(std::chrono::milliseconds length, double hz = 440,
                          double amplitude = 8000);

// Playing time of PCM bytes.
inline std::chrono::milliseconds PlayingTime(std::size_t bytes) {
  return std::chrono::milliseconds(bytes / kBytesPerMs);
}

}  // namespace callsim
