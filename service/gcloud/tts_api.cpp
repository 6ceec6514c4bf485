/*
 * Builds the JSON body that asks for speech from SSML and unpacks the reply into raw samples. The
 * reply passes through three layers, JSON, base64 and WAV, and the first one that cannot be read
 * ends the parse with its reason in error.
 */
#include "gcloud/tts_api.h"

#include <nlohmann/json.hpp>

#include "gcloud/base64.h"
#include "gcloud/wav.h"

namespace vek::gcloud {

std::string SynthesizeRequest(std::string_view ssml, const VoiceChoice& voice, int32_t rate) {
  nlohmann::ordered_json v = {{"languageCode", voice.lang}};
  if (!voice.name.empty()) v["name"] = voice.name;
  v["ssmlGender"] = "FEMALE";
  nlohmann::ordered_json j = {
      {"input", {{"ssml", std::string(ssml)}}},
      {"voice", std::move(v)},
      {"audioConfig", {{"audioEncoding", "LINEAR16"}, {"sampleRateHertz", rate}}}};
  try {
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

SynthesizeAnswer ParseSynthesizeAnswer(std::string_view body, int32_t rate) {
  SynthesizeAnswer out;
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) {
    out.error = "the synthesis answer is not a JSON object";
    return out;
  }
  auto content = j.find("audioContent");
  if (content == j.end() || content->is_null()) {
    out.ok = true;
    return out;
  }
  if (!content->is_string()) {
    out.error = "the synthesis answer's audioContent is not a text";
    return out;
  }
  auto wav = Base64Decode(content->get_ref<const std::string&>());
  if (!wav) {
    out.error = "the synthesis answer's audioContent is not valid base64";
    return out;
  }
  // Empty audio is settled here because FindWavSamples would refuse zero bytes as not being a
  // container.
  if (wav->empty()) {
    out.ok = true;
    return out;
  }
  WavSamples samples = FindWavSamples(*wav, rate);
  if (!samples.ok) {
    out.error = samples.error;
    return out;
  }
  // Hand on the samples only: move them to the front and cut the rest.
  wav->erase(wav->begin(), wav->begin() + static_cast<std::ptrdiff_t>(samples.offset));
  // samples.size is the right end only after the erase has moved the samples to index 0. With 58
  // bytes, offset 44 and size 6, the erase leaves 14 bytes and the resize 6.
  wav->resize(samples.size);
  out.pcm = std::move(*wav);
  out.ok = true;
  return out;
}

}  // namespace vek::gcloud
