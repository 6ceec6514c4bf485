/*
 * Builds the JSON body that carries PCM audio to speech recognition and reads the transcript out
 * of the reply. Neither function keeps state, and a reply of the wrong shape comes back with ok
 * false and the reason in error.
 */
#include "gcloud/speech_api.h"

#include <nlohmann/json.hpp>

#include "gcloud/base64.h"

namespace vek::gcloud {

std::string RecognizeRequest(std::span<const uint8_t> pcm, std::string_view lang) {
  // Built by hand around the encoded audio, so the (up to 1.3 MB) content is not copied again.
  std::string out = R"({"config":{"encoding":"LINEAR16","sampleRateHertz":8000,"languageCode":)";
  // dump adds the quotes and escapes the language code, so a quote inside it cannot end the
  // hand-written JSON string early. The replace handler swaps invalid UTF-8 for U+FFFD where the
  // default one would throw.
  out += nlohmann::json(std::string(lang))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += R"(},"audio":{"content":")";
  out += Base64Encode(pcm);
  out += "\"}}";
  return out;
}

RecognizeAnswer ParseRecognizeAnswer(std::string_view body) {
  RecognizeAnswer out;
  // With exceptions off, text that is not JSON gives a discarded value, which the is_object test
  // rejects along with arrays and scalars.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) {
    out.error = "the recognition answer is not a JSON object";
    return out;
  }
  auto results = j.find("results");
  if (results == j.end() || results->is_null()) {
    out.ok = true;
    return out;
  }
  if (!results->is_array()) {
    out.error = "the recognition answer's results are not a list";
    return out;
  }
  for (const auto& result : *results) {
    if (!result.is_object()) {
      out.error = "a recognition result is not an object";
      return out;
    }
    auto alternatives = result.find("alternatives");
    // A result without alternatives is passed over, so for
    // [{},{"alternatives":[{"transcript":"hi"}]}] the loop goes on and returns "hi".
    if (alternatives == result.end() || alternatives->is_null()) continue;
    if (!alternatives->is_array()) {
      out.error = "a recognition result's alternatives are not a list";
      return out;
    }
    if (alternatives->empty()) continue;
    const auto& first = alternatives->front();
    if (!first.is_object()) {
      out.error = "a recognition alternative is not an object";
      return out;
    }
    auto transcript = first.find("transcript");
    if (transcript != first.end() && !transcript->is_string()) {
      out.error = "a recognition transcript is not a text";
      return out;
    }
    out.ok = true;
    out.heard = true;
    if (transcript != first.end()) out.transcript = transcript->get<std::string>();
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace vek::gcloud
