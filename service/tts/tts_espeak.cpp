// "ESPEAK": the local espeak-ng voice. espeak-ng speaks at its own rate (22,050 Hz); the samples
// are collected in memory and resampled to the requested rate with libsoxr.
//
// espeak-ng keeps one global synthesizer (voice, parameters, callback), so one process speaks one
// text at a time. The service therefore speaks in a pool of worker processes (espeak_pool.h),
// one text per worker at a time; SpeakNative is what each worker runs (and what the service
// runs itself, under one lock, when no worker program can be found). The resampling runs in the
// service, outside any lock.
#include <espeak-ng/speak_lib.h>

#include <mutex>
#include <string>
#include <vector>

#include "tts/espeak_pool.h"
#include "tts/resample.h"
#include "tts/tts_engines.h"

namespace vek::tts {
namespace {

// The bound keeps the time another session may wait for the shared synthesizer bounded; it is
// also the limit of the cloud engine's input.
constexpr std::size_t kMaxTextBytes = 5000;
constexpr const char* kDefaultVoice = "ko";

// The voice settings that markup can change; their defaults are put back before every text.
constexpr espeak_PARAMETER kSettings[] = {espeakRATE,   espeakVOLUME,      espeakPITCH,
                                          espeakRANGE,  espeakPUNCTUATION, espeakCAPITALS,
                                          espeakWORDGAP};
constexpr std::size_t kSettingCount = sizeof kSettings / sizeof kSettings[0];

struct Synthesizer {
  std::mutex mu;
  bool tried = false;  // espeak_Initialize has been called (once per process)
  int rate = 0;        // espeak-ng's output rate; 0 when initialisation failed
  int defaults[kSettingCount] = {};
};

Synthesizer& Shared() {
  static Synthesizer s;  // lives until the process ends, like espeak-ng's own state
  return s;
}

// espeak-ng hands the samples of each chunk here; the chunk's events carry the caller's buffer.
int Collect(short* wav, int count, espeak_EVENT* events) {
  if (wav != nullptr && count > 0 && events != nullptr && events->user_data != nullptr) {
    auto* sink = static_cast<std::vector<int16_t>*>(events->user_data);
    sink->insert(sink->end(), wav, wav + count);
  }
  return 0;  // go on
}

// Under s.mu.
bool EnsureInitialised(Synthesizer& s) {
  if (!s.tried) {
    s.tried = true;
    // Without DONT_EXIT espeak-ng ends the process when its data files are missing.
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate > 0) {
      s.rate = rate;
      espeak_SetSynthCallback(Collect);
      for (std::size_t i = 0; i < kSettingCount; ++i)
        s.defaults[i] = espeak_GetParameter(kSettings[i], 0);
    }
  }
  return s.rate > 0;
}

}  // namespace

NativeSpeech SpeakNative(const std::string& voice, const std::string& input) {
  std::vector<int16_t> samples;
  int espeakRate = 0;
  {
    Synthesizer& s = Shared();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!EnsureInitialised(s)) {
      return {{}, 0, "espeak-ng could not be initialised (are its data files installed?)"};
    }
    espeakRate = s.rate;
    // Markup left open at the end of an announcement (<prosody>, <voice>, ...) stays in force in
    // espeak-ng for the texts after it. Selecting the voice and putting its settings back before
    // every text keeps one session's markup from changing what the next caller hears.
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
      return {{}, 0, "espeak-ng has no voice \"" + voice + "\""};
    }
    for (std::size_t i = 0; i < kSettingCount; ++i)
      espeak_SetParameter(kSettings[i], s.defaults[i], 0);
    // espeakSSML: elements in angle brackets are markup (pauses, emphasis), never read aloud.
    espeak_ERROR rc = espeak_Synth(input.c_str(), input.size() + 1, 0, POS_CHARACTER, 0,
                                   espeakCHARS_UTF8 | espeakSSML, nullptr, &samples);
    espeak_Synchronize();
    if (rc != EE_OK) {
      return {{}, 0, "espeak-ng synthesis failed (error " + std::to_string(rc) + ")"};
    }
  }
  return {std::move(samples), espeakRate, {}};
}

EngineOutput SynthesizeEspeak(const TTSConfig& conf, std::string_view text, int32_t rate) {
  if (text.size() > kMaxTextBytes) {
    return EngineFailure("espeak-ng: the announcement is longer than " +
                         std::to_string(kMaxTextBytes) + " bytes");
  }
  const std::string voice = conf.Voice.empty() ? kDefaultVoice : conf.Voice;
  const std::string input(text);  // espeak-ng reads up to the NUL
  EspeakPool* pool = SharedEspeakPool();
  NativeSpeech speech = pool ? pool->Speak(voice, input) : SpeakNative(voice, input);
  if (!speech.error.empty()) return EngineFailure(std::move(speech.error));
  std::string error;
  auto resampled = Resample(speech.samples, speech.rate, rate, &error);
  if (!resampled) return EngineFailure("espeak-ng: " + error);
  return {true, SamplesToLE(*resampled), {}};
}

}  // namespace vek::tts
