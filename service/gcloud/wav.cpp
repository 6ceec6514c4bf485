/*
 * Walks the chunks of a WAV container and reports where its samples lie, without copying them.
 * FindWavSamples reads one chunk header per turn, checks the format when it meets "fmt ", and
 * stops at the first "data" chunk. The offset it returns counts from the start of the caller's
 * buffer; a refusal carries a reason instead.
 */
#include "gcloud/wav.h"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

namespace vek::gcloud {
namespace {

// Bytes 40 1F 00 00 give 0x1F40, which is 8000. Each byte is widened to unsigned first, since
// shifting a promoted int left by 24 could reach the sign bit.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool Is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

WavSamples Refuse(std::string why) {
  WavSamples out;
  out.error = std::move(why);
  return out;
}

}  // namespace

WavSamples FindWavSamples(std::span<const uint8_t> wav, int32_t rate) {
  if (wav.size() < 12 || !Is(wav.data(), "RIFF") || !Is(wav.data() + 8, "WAVE")) {
    return Refuse("the audio is not a RIFF/WAVE container");
  }
  bool haveFormat = false;
  size_t at = 12;
  while (true) {
    // The subtraction cannot wrap because at never passes wav.size(): the size > left check and
    // the at < wav.size() guard below keep it so.
    if (wav.size() - at < 8) {
      return Refuse(at == wav.size() ? "the WAV container has no data chunk"
                                     : "the WAV container is cut short in a chunk header");
    }
    const uint8_t* head = wav.data() + at;
    const size_t size = U32(head + 4);
    // Comparing a chunk's size with what is left avoids adding an unchecked size to an offset, a
    // sum that could wrap where size_t has 32 bits.
    const size_t left = wav.size() - at - 8;
    if (Is(head, "data")) {
      if (!haveFormat) return Refuse("the WAV data chunk comes before its fmt chunk");
      if (size > left) {
        return Refuse(fmt::format("the WAV data chunk is cut short ({} of {} bytes)", left, size));
      }
      if (size % 2 != 0) {
        return Refuse(
            fmt::format("the WAV data chunk holds {} bytes, not whole 16-bit samples", size));
      }
      WavSamples out;
      out.ok = true;
      out.offset = at + 8;
      out.size = size;
      return out;
    }
    if (size > left) {
      return Refuse(fmt::format("the WAV chunk \"{}\" is cut short",
                                std::string_view(reinterpret_cast<const char*>(head), 4)));
    }
    if (Is(head, "fmt ")) {
      if (size < 16) return Refuse("the WAV fmt chunk is shorter than 16 bytes");
      const uint8_t* f = head + 8;
      const unsigned format = U16(f), channels = U16(f + 2), bits = U16(f + 14);
      const uint32_t hz = U32(f + 4);
      if (format != 1 || channels != 1 || bits != 16 || hz != static_cast<uint32_t>(rate)) {
        return Refuse(fmt::format(
            "the audio is format {}, {} channel(s), {} bits, {} Hz; wanted PCM (1), mono, 16 bits, "
            "{} Hz",
            format, channels, bits, hz, rate));
      }
      haveFormat = true;
    }
    // A chunk of odd size is followed by one pad byte, which a container may leave off at its end.
    at += 8 + size;
    if (size % 2 != 0 && at < wav.size()) ++at;
  }
}

}  // namespace vek::gcloud
