/*
 * Produces speech as PCM bytes, either a computed sine or espeak-ng output. For speech, espeak-ng
 * is set up once under a lock, its callback gathers samples into a vector, and soxr converts them
 * to the requested rate. Both paths end by splitting 16-bit samples into bytes, low byte first.
 */
#include "audio.h"

#include <espeak-ng/speak_lib.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <vector>

namespace ttssim {

std::string Tone(int hz, int ms, int sampleRate, int volume) {
  if (ms <= 0 || sampleRate <= 0) return {};
  // 400 percent gives 32000, still inside the 16-bit limit of 32767, so the clamp keeps the cast
  // below from overflowing.
  double amplitude = 8000.0 * std::clamp(volume < 0 ? 100 : volume, 0, 400) / 100.0;
  std::size_t samples = static_cast<std::size_t>(sampleRate) * static_cast<std::size_t>(ms) / 1000;
  std::string pcm(samples * 2, '\0');
  double step = 2.0 * std::numbers::pi * hz / sampleRate;
  for (std::size_t i = 0; i < samples; ++i) {
    auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(step * static_cast<double>(i))));
    pcm[2 * i] = static_cast<char>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  return pcm;
}

namespace {

// espeak-ng keeps global state: one synthesis at a time in the whole process.
std::mutex gEspeakLock;
int gEspeakRate = 0;  // espeak-ng's own output rate once initialised, -1 when it failed

// espeak-ng hands over audio in pieces; user_data is the vector that EspeakSpeech passed to
// espeak_Synth. Returning 0 tells it to go on.
int Collect(short* wav, int count, espeak_EVENT* events) {
  if (wav != nullptr && count > 0 && events != nullptr && events->user_data != nullptr) {
    auto* sink = static_cast<std::vector<short>*>(events->user_data);
    sink->insert(sink->end(), wav, wav + count);
  }
  return 0;
}

}  // namespace

std::string EspeakSpeech(std::string_view text, const std::string& voice, int sampleRate, int speed,
                         std::string* error) {
  std::lock_guard<std::mutex> lock(gEspeakLock);
  // A failure is not retried: -1 is neither 0 nor positive, so later calls go straight to the
  // error return.
  if (gEspeakRate == 0) {
    gEspeakRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
    if (gEspeakRate <= 0) gEspeakRate = -1;
    if (gEspeakRate > 0) espeak_SetSynthCallback(Collect);
  }
  if (gEspeakRate < 0) {
    if (error != nullptr) *error = "espeak-ng could not be initialised";
    return {};
  }
  if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
    if (error != nullptr) *error = "espeak-ng has no voice " + voice;
    return {};
  }
  espeak_SetParameter(espeakRATE, speed > 0 ? 175 * speed / 100 : 175, 0);
  std::vector<short> samples;
  std::string input(text);
  // The size includes the terminating zero.
  espeak_Synth(input.c_str(), input.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
               &samples);
  espeak_Synchronize();
  if (samples.empty()) return {};

  // Rounded-down output length plus 16 samples of slack: one second at 22050 Hz resampled to 8000
  // gets room for 8016. done then holds how many were really written.
  std::size_t outCount = samples.size() * static_cast<std::size_t>(sampleRate) /
                             static_cast<std::size_t>(gEspeakRate) +
                         16;
  std::vector<int16_t> out(outCount);
  std::size_t done = 0;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_error_t err = soxr_oneshot(gEspeakRate, sampleRate, 1, samples.data(), samples.size(),
                                  nullptr, out.data(), out.size(), &done, &io, nullptr, nullptr);
  if (err != nullptr) {
    if (error != nullptr) *error = std::string("resampling failed: ") + err;
    return {};
  }
  std::string pcm(done * 2, '\0');
  for (std::size_t i = 0; i < done; ++i) {
    pcm[2 * i] = static_cast<char>(out[i] & 0xFF);
    pcm[2 * i + 1] = static_cast<char>((out[i] >> 8) & 0xFF);
  }
  return pcm;
}

}  // namespace ttssim
