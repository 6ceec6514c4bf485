/*
 * Turns recorded caller audio into the service's PCM bytes, writes such bytes out as WAV, and
 * makes test tones. Reading pulls blocks of floats through libsndfile, averages the channels,
 * resamples when the rate differs, then clips to 16 bits and splits the samples into bytes. The
 * tone generator joins that path only at the byte step. Failures come back as an empty optional or
 * false, and the reason then starts with the path; callers may pass a null error pointer.
 */
#include "audio_file.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace callsim {

namespace {

// Case is folded first, so "caller.PCM" counts as raw. The lambda takes unsigned char because
// tolower is undefined for negative char values.
bool IsRawName(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".pcm" || ext == ".raw";
}

std::vector<uint8_t> ToBytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Going through unsigned makes the shift yield the plain high byte: -2 becomes 0xFFFE and is
    // stored as FE FF.
    auto u = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(u & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return out;
}

// Closes the sound file on every path out.
struct SndFile {
  SNDFILE* f = nullptr;
  ~SndFile() {
    if (f) sf_close(f);
  }
};

std::optional<std::vector<float>> Resample(const std::vector<float>& in, int rate,
                                           std::string* error) {
  const double ratio = static_cast<double>(kSampleRate) / rate;
  // Rounded up with 16 frames to spare, so the output has room: 16000 frames at 16 kHz give 8016
  // slots.
  std::vector<float> out(
      static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * ratio)) + 16);
  std::size_t done = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_error_t err = soxr_oneshot(rate, kSampleRate, 1, in.data(), in.size(), nullptr, out.data(),
                                  out.size(), &done, &io, nullptr, nullptr);
  if (err) {
    if (error) *error = std::string("resampling failed: ") + err;
    return std::nullopt;
  }
  // Cuts the unused slots, which would otherwise play as trailing silence.
  out.resize(done);
  return out;
}

// Full scale [-1, 1] to 16-bit samples, clipped.
std::vector<int16_t> ToInt16(const std::vector<float>& in) {
  std::vector<int16_t> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Full scale 1.0 gives 32768, one more than int16_t holds, so it is clipped to 32767; -1.0
    // fits exactly as -32768.
    double v = std::clamp(static_cast<double>(in[i]) * 32768.0, -32768.0, 32767.0);
    out[i] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadCallerAudio(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::vector<uint8_t>> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  SF_INFO info{};
  // Raw files have no header, so libsndfile must be told the layout beforehand; for other files
  // the format stays zero and is read from the header.
  if (IsRawName(path)) {
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
  }
  SndFile file;
  file.f = sf_open(path.c_str(), SFM_READ, &info);
  // There is no handle after a failed open; a null argument asks libsndfile for the reason of that
  // failure.
  if (file.f == nullptr) return fail(sf_strerror(nullptr));
  // Must come before the block is sized by the channel count and before the rate is used as a
  // divisor.
  if (info.channels < 1 || info.channels > 64 || info.samplerate < 1000 ||
      info.samplerate > 768000) {
    return fail("unsupported channel count or sample rate");
  }
  // Read in blocks as full-scale floats (libsndfile scales every sample format), mixing the
  // channels down as we go (no trust in the header's frame count).
  std::vector<float> mono;
  std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
  for (;;) {
    sf_count_t frames = sf_readf_float(file.f, block.data(), 4096);
    if (frames <= 0) break;
    for (sf_count_t i = 0; i < frames; ++i) {
      double sum = 0;
      for (int c = 0; c < info.channels; ++c) {
        sum += block[static_cast<std::size_t>(i * info.channels + c)];
      }
      mono.push_back(static_cast<float>(sum / info.channels));
    }
    // Tested after each block, so memory stays bounded whatever the file's length; at 8 kHz the
    // limit is 4,800,000 samples, and exactly that many still pass.
    if (mono.size() > static_cast<std::size_t>(info.samplerate) * 600) {
      return fail("longer than 10 minutes");
    }
  }
  // A read error ends the loop just as the end of the file does, so it is told apart here and the
  // partial audio is discarded.
  if (sf_error(file.f) != SF_ERR_NO_ERROR) return fail(sf_strerror(file.f));
  if (mono.empty()) return fail("no audio");
  if (info.samplerate != kSampleRate) {
    std::string why;
    auto resampled = Resample(mono, info.samplerate, &why);
    if (!resampled) return fail(why);
    mono = std::move(*resampled);
  }
  return ToBytes(ToInt16(mono));
}

bool WriteWav(const std::string& path, std::span<const uint8_t> pcm, std::string* error) {
  std::vector<short> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<short>(static_cast<uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
  }
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SndFile file;
  file.f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file.f == nullptr) {
    if (error) *error = path + ": " + sf_strerror(nullptr);
    return false;
  }
  sf_count_t n = sf_writef_short(file.f, samples.data(), static_cast<sf_count_t>(samples.size()));
  if (n != static_cast<sf_count_t>(samples.size())) {
    if (error) *error = path + ": " + sf_strerror(file.f);
    return false;
  }
  return true;
}

std::vector<uint8_t> Tone(std::chrono::milliseconds length, double hz, double amplitude) {
  // 250 ms give 2000 samples, hence 4000 bytes. The amplitude is in sample units and is not
  // clipped, so it must stay within 32767.
  std::vector<int16_t> s(static_cast<std::size_t>(length.count()) * kSampleRate / 1000);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(std::lround(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kSampleRate)));
  }
  return ToBytes(s);
}

}  // namespace callsim
