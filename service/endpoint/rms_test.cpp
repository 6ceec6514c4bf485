/*
 * Checks the byte-span RMS against values worked out by hand, with a helper that turns sample
 * values into low-byte-first PCM for the table of edge cases and for one long input.
 */
#include "endpoint/rms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vek {
namespace {

std::vector<uint8_t> Samples(std::initializer_list<int16_t> s, std::size_t repeat = 1) {
  std::vector<uint8_t> b;
  for (std::size_t r = 0; r < repeat; ++r) {
    for (int16_t v : s) {
      // -200 is 0xFF38 as 16 bits, so it is stored as 0x38, then 0xFF.
      b.push_back(static_cast<uint8_t>(v & 0xFF));
      b.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
    }
  }
  return b;
}

TEST(RMS, EnergyOfLittleEndianSamples) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pcm;
    double want;
  } cases[] = {
      {"empty", {}, 0},
      {"one byte has no sample", {0x7F}, 0},
      {"constant 300", Samples({300}, 160), 300},
      {"constant 200", Samples({200}, 160), 200},
      {"constant -200", Samples({-200}, 160), 200},
      {"full scale negative", Samples({-32768}, 160), 32768},
      {"3 and -4", Samples({3, -4}), std::sqrt(12.5)},
      {"little-endian byte order", {0x00, 0x01}, 256},
      {"trailing odd byte ignored", {0x05, 0x00, 0xFF}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(RMS(c.pcm), c.want);
  }
}

TEST(RMS, LongestUtteranceIsExact) {
  // 479,840 full-scale samples: the sum of squares is far past 32 bits.
  auto pcm = Samples({-32768, 32767}, 239920);
  // Both values occur equally often, so the mean square is that of one pair, 1073709056.5. The
  // whole sum, about 5.15e14, stays below 2^53 and converts to double exactly.
  double want = std::sqrt((32768.0 * 32768.0 + 32767.0 * 32767.0) / 2);
  EXPECT_DOUBLE_EQ(RMS(pcm), want);
}

}  // namespace
}  // namespace vek
