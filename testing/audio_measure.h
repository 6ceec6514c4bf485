// Measures of 16-bit little-endian PCM for checking the audio a synthesizer returns: length,
// energy and the longest pause.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vektest {

inline std::vector<int16_t> Samples(std::span<const uint8_t> pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  }
  return s;
}

inline double Seconds(std::span<const uint8_t> pcm, int rate = 8000) {
  return static_cast<double>(pcm.size() / 2) / rate;
}

inline double Rms(std::span<const uint8_t> pcm) {
  auto s = Samples(pcm);
  if (s.empty()) return 0;
  double sum = 0;
  for (int16_t v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

// The longest stretch, in seconds, of 20 ms frames whose RMS stays below `threshold`.
inline double LongestSilence(std::span<const uint8_t> pcm, int rate = 8000,
                             double threshold = 150) {
  const std::size_t frame = static_cast<std::size_t>(rate) / 50 * 2;
  std::size_t run = 0, best = 0;
  for (std::size_t off = 0; off + frame <= pcm.size(); off += frame) {
    if (Rms(pcm.subspan(off, frame)) < threshold) {
      best = std::max(best, ++run);
    } else {
      run = 0;
    }
  }
  return static_cast<double>(best) * 0.02;
}

}  // namespace vektest
