// "GOOGLE" (and an empty name): Google Cloud Text-to-Speech through the gcloud layer. The answer's
// WAV container is walked off, so the gateway gets the samples only.
#include "gcloud/gcloud.h"
#include "tts/tts_engines.h"

namespace vek::tts {

EngineOutput SynthesizeGoogle(const TTSConfig& conf, std::string_view text, int32_t rate) {
  gcloud::VoiceChoice voice;
  voice.lang = conf.Lang;
  voice.name = conf.Voice;  // a Google voice name; none when empty
  gcloud::Synthesis s = gcloud::Synthesize(text, voice, rate);
  if (!s.ok) return EngineFailure(std::move(s.error));
  return {true, std::move(s.pcm), ""};
}

}  // namespace vek::tts
