// The body of one Speech-to-Text v1 `speech:recognize` request and the reading of its answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vek::gcloud {

// {"config":{"encoding":"LINEAR16","sampleRateHertz":8000,"languageCode":<lang>},
//  "audio":{"content":<base64 of pcm>}}: every other setting is left to the service.
std::string RecognizeRequest(std::span<const uint8_t> pcm, std::string_view lang);

struct RecognizeAnswer {
  bool ok = false;     // the answer could be read
  bool heard = false;  // a result with an alternative was found
  std::string transcript;
  std::string error;  // when !ok
};

// Reads {"results":[{"alternatives":[{"transcript":..,"confidence":..}],..}],..}: the first result
// that has an alternative gives its first transcript (an alternative without one is an empty
// text). `{}`, no results or no alternative anywhere: ok, not heard. Unknown fields are ignored;
// anything that is not this shape is an error.
RecognizeAnswer ParseRecognizeAnswer(std::string_view body);

}  // namespace vek::gcloud
