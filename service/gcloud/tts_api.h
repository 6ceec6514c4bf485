// The body of one Text-to-Speech v1 `text:synthesize` request and the reading of its answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vek::gcloud {

struct VoiceChoice {
  std::string lang;  // the language code (the service passes the configuration's)
  std::string name;  // a Google voice name; empty: none is sent
};

// {"input":{"ssml":<text exactly as given>},"voice":{"languageCode":..,["name":..,]
//  "ssmlGender":"FEMALE"},"audioConfig":{"audioEncoding":"LINEAR16","sampleRateHertz":<rate>}}.
// Empty when the text is not valid UTF-8 (JSON cannot carry it).
std::string SynthesizeRequest(std::string_view ssml, const VoiceChoice& voice, int32_t rate);

struct SynthesizeAnswer {
  bool ok = false;
  std::vector<uint8_t> pcm;  // the samples of the WAV container; empty: no audio
  std::string error;
};

// Reads {"audioContent":<base64>}: the content is a WAV container whose samples must be 16-bit
// PCM, mono, at `rate`. No or empty content: ok with no samples.
SynthesizeAnswer ParseSynthesizeAnswer(std::string_view body, int32_t rate);

}  // namespace vek::gcloud
