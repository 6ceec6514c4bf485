// Feeds arbitrary bytes to the Google answer decoders. The first byte picks one: 0 the
// recognition answer, 1 the synthesis answer (JSON, base64, WAV walk), 2 the WAV walk alone.
// Each must accept or refuse without reading past its input, and what it accepts must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../common/exact_copy.h"
#include "gcloud/speech_api.h"
#include "gcloud/tts_api.h"
#include "gcloud/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0] % 3;
  fuzzing::ExactCopy input(data + 1, size - 1);
  std::string_view body(input.data(), input.size());
  switch (which) {
    case 0: {
      vek::gcloud::RecognizeAnswer a = vek::gcloud::ParseRecognizeAnswer(body);
      if (a.ok == !a.error.empty() || (a.heard && !a.ok)) abort();
      break;
    }
    case 1: {
      vek::gcloud::SynthesizeAnswer a = vek::gcloud::ParseSynthesizeAnswer(body, 8000);
      if (a.ok == !a.error.empty() || a.pcm.size() % 2 != 0) abort();
      break;
    }
    case 2: {
      std::span<const uint8_t> wav(reinterpret_cast<const uint8_t*>(input.data()), input.size());
      vek::gcloud::WavSamples s = vek::gcloud::FindWavSamples(wav, 8000);
      if (s.ok && (s.offset > wav.size() || s.size > wav.size() - s.offset || s.size % 2 != 0)) {
        abort();
      }
      if (s.ok) {
        volatile uint8_t last = s.size ? wav[s.offset + s.size - 1] : 0;  // within the input
        (void)last;
      }
      break;
    }
  }
  return 0;
}
