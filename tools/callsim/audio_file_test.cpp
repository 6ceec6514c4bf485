/*
 * Exercises the audio conversions on real files in a temporary directory: an exact WAV round trip,
 * raw bytes passed through, a stereo 16 kHz float file brought to the service's format, and
 * refusals that must carry a reason. Where resampling rules out exact bytes, length and loudness
 * are compared within tolerances.
 */
#include "audio_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>

#include "tempdir.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;

// Root mean square in sample units; a sine of amplitude 8000 gives about 5657, and empty input
// gives 0 instead of a division by zero.
double Rms(const std::vector<uint8_t>& pcm) {
  double sum = 0;
  std::size_t n = pcm.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    auto s = static_cast<int16_t>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    sum += static_cast<double>(s) * s;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CallsimAudio, AWavWrittenIsReadBackByteForByte) {
  vektest::TempDir dir;
  std::vector<uint8_t> tone = Tone(250ms);
  ASSERT_EQ(tone.size(), 250u * kBytesPerMs);
  std::string path = dir.str() + "/tone.wav";
  std::string error;
  ASSERT_TRUE(WriteWav(path, tone, &error)) << error;
  auto back = ReadCallerAudio(path, &error);
  ASSERT_TRUE(back) << error;
  // Exact equality holds because the rate already matches, which skips the resampler, and 16-bit
  // samples survive the trip through float unchanged.
  EXPECT_EQ(*back, tone);
  EXPECT_NEAR(Rms(tone), 8000 / std::sqrt(2.0), 50);  // loud enough for the speech detector
  EXPECT_EQ(PlayingTime(tone.size()), 250ms);
}

TEST(CallsimAudio, RawPcmIsTakenAsItIs) {
  vektest::TempDir dir;
  // No byte here is zero, so building the string from a plain literal keeps all six.
  std::string bytes = "\x01\x02\x03\x04\x05\x06";
  WriteBytes(dir.str() + "/caller.PCM", bytes);
  std::string error;
  auto audio = ReadCallerAudio(dir.str() + "/caller.PCM", &error);
  ASSERT_TRUE(audio) << error;
  EXPECT_EQ(*audio, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TEST(CallsimAudio, OtherRatesAndChannelsBecome8kMono) {
  vektest::TempDir dir;
  std::string path = dir.str() + "/wide.wav";
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> frames(2 * 16000);  // one second, the same tone on both channels
  for (std::size_t i = 0; i < 16000; ++i) {
    // Equal channels average to the same value, so the mixdown keeps the amplitude at 0.25.
    frames[2 * i] = frames[2 * i + 1] =
        static_cast<float>(0.25 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
  }
  ASSERT_EQ(sf_writef_float(f, frames.data(), 16000), 16000);
  sf_close(f);

  std::string error;
  auto audio = ReadCallerAudio(path, &error);
  ASSERT_TRUE(audio) << error;
  // The size is in bytes, two per sample; one percent allows 80 samples of difference at the
  // resampler's edges.
  EXPECT_NEAR(static_cast<double>(audio->size()), 16000.0, 16000.0 * 0.01);  // 8000 samples
  EXPECT_NEAR(Rms(*audio), 0.25 * 32767 / std::sqrt(2.0), 300);
}

TEST(CallsimAudio, UnreadableFilesAreRefusedWithAReason) {
  vektest::TempDir dir;
  // The explicit length keeps the zero bytes, at which the literal would otherwise be cut.
  WriteBytes(dir.str() + "/noise.wav", std::string("RIFF\x10\x00\x00\x00WAVEjunkjunkjunk", 24));
  WriteBytes(dir.str() + "/empty.raw", "");
  for (const char* name : {"/noise.wav", "/empty.raw", "/missing.wav"}) {
    std::string error;
    EXPECT_FALSE(ReadCallerAudio(dir.str() + name, &error)) << name;
    // Skips the leading slash, so the bare file name is looked for in the reason.
    EXPECT_NE(error.find(name + 1), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(WriteWav(dir.str() + "/no/such/dir/x.wav", Tone(20ms), &error));
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace callsim
