// The recognition engines behind the utterance capture, chosen by the configuration's STT name
// (compared exactly, case included):
//   "TEST"              fixed text, no network (built in)
//   "GOOGLE", "GCLOUD"  Google Cloud Speech-to-Text
//   "KORVIN"            an LVCSR server through asrclient
//   "ZEP"               a streaming recognition server through libzepstream
//   "SPHINX"            PocketSphinx on this machine (stt_sphinx)
// Engine modules register themselves with RegisterSTTEngine at start-up, before calls arrive.
// A known name whose engine is not registered in this build, and any other name, fail each
// utterance with VEKERRSTTFail (and an empty text).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"

namespace vek {

struct STTEngineResult {
  std::string text;
  VekErr err = nullptr;
};

// One recognition of one utterance (16-bit signed little-endian PCM, 8000 Hz, mono), called
// synchronously on the voice task. `conf` is the configuration's STT element (srcIP, port,
// auth). Failures return an empty text and the error value, with the cause attached.
using STTEngine =
    std::function<STTEngineResult(std::span<const uint8_t> utterance, const STTConfig& conf)>;

// Registers (or replaces) the engine for `name`. Safe from any task; meant for start-up.
void RegisterSTTEngine(std::string name, STTEngine engine);

// The engine names the service knows, in the order above.
std::span<const std::string_view> KnownSTTEngineNames();

// Names the recognition metrics' engine labels from KnownSTTEngineNames(); once is enough, again
// is harmless. Start-up calls it before the service serves; a recognition calls it too.
void NameRecognitionMetrics();

// Whether `name` is one of KnownSTTEngineNames().
bool IsKnownSTTEngine(std::string_view name);

// Recognises `utterance` with the engine `name` as described above.
STTEngineResult RecognizeWith(std::string_view name, std::span<const uint8_t> utterance,
                              const STTConfig& conf);

}  // namespace vek
