/*
 * Converts mono 16-bit samples between rates in a single libsoxr call, and packs samples to and
 * from bytes with shifts, so the byte form does not depend on the host's byte order.
 */
#include "tts/resample.h"

#include <soxr.h>

namespace vek::tts {

std::optional<std::vector<int16_t>> Resample(std::span<const int16_t> in, int inRate, int outRate,
                                             std::string* error) {
  if (inRate == outRate || in.empty()) return std::vector<int16_t>(in.begin(), in.end());
  // soxr_oneshot flushes the filter at the end, so the output holds in * out / in samples give or
  // take one; the margin only has to cover the rounding.
  std::size_t capacity =
      in.size() * static_cast<std::size_t>(outRate) / static_cast<std::size_t>(inRate) + 16;
  // One second at 22050 Hz brought to 8000 Hz gets 22050 * 8000 / 22050 + 16 = 8016 places.
  std::vector<int16_t> out(capacity);
  std::size_t done = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t err = soxr_oneshot(inRate, outRate, 1, in.data(), in.size(), nullptr, out.data(),
                                  out.size(), &done, &io, &quality, nullptr);
  if (err != nullptr) {
    if (error != nullptr) *error = std::string("resampling failed: ") + err;
    return std::nullopt;
  }
  // Drops the unused margin; without this the audio would end in stray zero samples.
  out.resize(done);
  return out;
}

std::vector<int16_t> SamplesFromLE(std::span<const uint8_t> bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The low byte comes first: 0x34, 0x12 gives 0x1234.
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i]) |
                                      static_cast<uint16_t>(bytes[2 * i + 1] << 8));
  }
  return samples;
}

std::vector<uint8_t> SamplesToLE(std::span<const int16_t> samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Going through unsigned keeps the bit pattern of negative samples: -2 becomes 0xFFFE, stored
    // as 0xFE, 0xFF.
    auto v = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return bytes;
}

}  // namespace vek::tts
