// The WAV (RIFF) container that Google's LINEAR16 synthesis comes in. The gateway plays raw PCM,
// so only the samples of the `data` chunk are handed on: the header bytes would be heard as a
// click.
//
// Layout: "RIFF", u32 size, "WAVE", then chunks of [4-byte id, u32 little-endian size, size bytes,
// one pad byte when size is odd]. "fmt " (at least 16 bytes: u16 format, u16 channels, u32 rate,
// u32 byte rate, u16 block align, u16 bits) must come before "data"; other chunks ("LIST",
// "fact", ...) are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vek::gcloud {

struct WavSamples {
  bool ok = false;
  size_t offset = 0;  // where the samples start in the container
  size_t size = 0;    // their byte count (even; 0 for a container without samples)
  std::string error;  // why the container was refused
};

// Finds the samples of a WAV container holding 16-bit PCM (format 1), one channel, at `rate` Hz.
// Anything else, a container cut short, or a data chunk of odd length, is refused.
WavSamples FindWavSamples(std::span<const uint8_t> wav, int32_t rate);

}  // namespace vek::gcloud
