#include "endpoint/rms.h"

#include <cmath>

namespace vek {

double RMS(std::span<const uint8_t> pcm) {
  const std::size_t count = pcm.size() / 2;
  if (count == 0) return 0;
  // Squares of 16-bit samples are exact in 64-bit integers: sum in integers (a minute of audio
  // stays far below 2^63) and divide once, which is both faster and free of rounding drift.
  uint64_t sum = 0;
  const uint8_t* p = pcm.data();
  for (std::size_t i = 0; i < count; ++i) {
    int64_t s = static_cast<int16_t>(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    sum += static_cast<uint64_t>(s * s);
  }
  return std::sqrt(static_cast<double>(sum) / static_cast<double>(count));
}

double RMS(std::span<const int16_t> samples) {
  if (samples.empty()) return 0;
  uint64_t sum = 0;
  for (int16_t v : samples) {
    int64_t s = v;
    sum += static_cast<uint64_t>(s * s);
  }
  return std::sqrt(static_cast<double>(sum) / static_cast<double>(samples.size()));
}

}  // namespace vek
