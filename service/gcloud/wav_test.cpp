// The WAV walk: which containers give which samples, and which are refused.
#include <gtest/gtest.h>

#include <string>

#include "gcloud/wav.h"

namespace vek::gcloud {
namespace {

// Writes the least significant byte first whatever the host's byte order: 8000 (0x1F40) gives 40
// 1F 00 00.
std::string U32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
std::string U16(uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

// The size field holds the body length without the pad byte: Chunk("junk", "abc") stores 3 but
// takes 12 bytes in all.
std::string Chunk(const std::string& id, const std::string& body, bool pad = true) {
  std::string c = id + U32(static_cast<uint32_t>(body.size())) + body;
  if (pad && body.size() % 2) c += '\0';
  return c;
}

// The defaults match what the test asks for, so a case passes arguments only as far as the one it
// changes. Byte rate and block align follow from the others: 8000 Hz, mono, 16 bits gives 16000
// and 2. extra lengthens the chunk past its 16 bytes.
std::string Fmt(uint16_t format = 1, uint16_t channels = 1, uint32_t rate = 8000,
                uint16_t bits = 16, size_t extra = 0) {
  return Chunk("fmt ", U16(format) + U16(channels) + U32(rate) + U32(rate * channels * bits / 8) +
                           U16(static_cast<uint16_t>(channels * bits / 8)) + U16(bits) +
                           std::string(extra, '\0'));
}

// The size counts "WAVE" and the chunks but not the first eight bytes. Several truncated cases
// append a broken tail to the result, which this size then does not include.
std::string Riff(const std::string& chunks) {
  return "RIFF" + U32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// Six bytes make three whole samples, and all differ so that an offset wrong by one byte would
// show. None is zero, because a string built from a literal stops at the first zero byte.
const std::string kPcm = "\x01\x02\x03\x04\x05\x06";

// Rows whose size field exceeds the bytes present, such as 100 with 6 left or 0xFFFFFFFF with 4
// left, check that the walk compares a size with what remains before using it.
TEST(WavWalk, FindsTheSamplesOrRefusesTheContainer) {
  struct Case {
    const char* name;
    std::string wav;
    bool ok;
    std::string samples;  // when ok
    const char* error;    // a part of the reason when refused
  } cases[] = {
      {"plain 44-byte header", Riff(Fmt() + Chunk("data", kPcm)), true, kPcm, ""},
      {"chunks before data",
       Riff(Fmt() + Chunk("LIST", "INFOISFTx") + Chunk("fact", U32(3)) + Chunk("data", kPcm)), true,
       kPcm, ""},
      {"odd-sized chunk with its pad byte",
       Riff(Chunk("junk", "abc") + Fmt() + Chunk("data", kPcm)), true, kPcm, ""},
      {"fmt chunk longer than 16 bytes", Riff(Fmt(1, 1, 8000, 16, 2) + Chunk("data", kPcm)), true,
       kPcm, ""},
      {"empty data chunk", Riff(Fmt() + Chunk("data", "")), true, "", ""},
      {"bytes after the data chunk are not samples",
       Riff(Fmt() + Chunk("data", kPcm) + Chunk("LIST", "tail")), true, kPcm, ""},
      {"not RIFF", "RIFX" + U32(4) + "WAVE" + Fmt() + Chunk("data", kPcm), false, "",
       "not a RIFF/WAVE"},
      {"not WAVE", "RIFF" + U32(4) + "AVI " + Fmt() + Chunk("data", kPcm), false, "",
       "not a RIFF/WAVE"},
      {"raw samples", kPcm + kPcm, false, "", "not a RIFF/WAVE"},
      {"empty", "", false, "", "not a RIFF/WAVE"},
      {"no data chunk", Riff(Fmt()), false, "", "no data chunk"},
      {"data before fmt", Riff(Chunk("data", kPcm) + Fmt()), false, "", "before its fmt"},
      {"truncated data", Riff(Fmt()) + "data" + U32(100) + kPcm, false, "", "cut short (6 of 100"},
      {"truncated chunk before data", Riff(Fmt()) + "LIST" + U32(50) + "abc", false, "",
       "\"LIST\" is cut short"},
      {"truncated chunk header", Riff(Fmt()) + "da", false, "", "cut short in a chunk header"},
      {"truncated fmt", Riff("fmt " + U32(16) + "\x01\x00"), false, "", "cut short"},
      {"short fmt", Riff(Chunk("fmt ", U16(1) + U16(1)) + Chunk("data", kPcm)), false, "",
       "shorter than 16"},
      {"odd data length", Riff(Fmt() + Chunk("data", "\x01\x02\x03")), false, "",
       "not whole 16-bit samples"},
      {"stereo", Riff(Fmt(1, 2) + Chunk("data", kPcm)), false, "", "2 channel(s)"},
      {"8-bit", Riff(Fmt(1, 1, 8000, 8) + Chunk("data", kPcm)), false, "", "8 bits"},
      {"24 kHz", Riff(Fmt(1, 1, 24000) + Chunk("data", kPcm)), false, "", "24000 Hz"},
      {"mu-law", Riff(Fmt(7) + Chunk("data", kPcm)), false, "", "format 7"},
      {"size near 4 GiB", Riff(Fmt()) + "LIST" + U32(0xFFFFFFFF) + "abcd", false, "", "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The length comes from size(), so zero bytes in the headers do not end the container early.
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.wav.data()), c.wav.size());
    WavSamples found = FindWavSamples(bytes, 8000);
    ASSERT_EQ(found.ok, c.ok) << found.error;
    if (c.ok) {
      // Cutting the samples out tests offset and size together; for the plain case this is
      // substr(44, 6).
      EXPECT_EQ(c.wav.substr(found.offset, found.size), c.samples);
    } else {
      EXPECT_NE(found.error.find(c.error), std::string::npos) << found.error;
    }
  }
}

}  // namespace
}  // namespace vek::gcloud
