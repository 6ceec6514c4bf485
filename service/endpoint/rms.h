// Signal energy of 16-bit audio, the measure the energy rule compares with its threshold.
#pragma once

#include <cstdint>
#include <span>

namespace vek {

// Root mean square of the 16-bit signed little-endian samples in `pcm`: sqrt(sum(s*s) / count)
// with count = size / 2 (a trailing odd byte is ignored). An empty input, or a single byte
// (count 0), gives 0.
double RMS(std::span<const uint8_t> pcm);

// The same measure over samples already decoded.
double RMS(std::span<const int16_t> samples);

}  // namespace vek
