// Sample-rate conversion of 16-bit mono PCM with libsoxr, and the little-endian byte form the
// gateway plays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vek::tts {

// `in` at inRate converted to outRate (a copy when the rates are equal). Nothing, with *error set,
// when libsoxr fails.
std::optional<std::vector<int16_t>> Resample(std::span<const int16_t> in, int inRate, int outRate,
                                             std::string* error);

// Samples from little-endian bytes (a trailing odd byte is ignored) and back.
std::vector<int16_t> SamplesFromLE(std::span<const uint8_t> bytes);
std::vector<uint8_t> SamplesToLE(std::span<const int16_t> samples);

}  // namespace vek::tts
