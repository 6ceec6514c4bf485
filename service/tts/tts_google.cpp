// "GOOGLE" (and an empty name): Google Cloud Text-to-Speech. The engine comes with the Google
// Cloud layer; until it is built in, every call fails cleanly so that the dialogue logs the
// reason and sends nothing to the gateway.
#include "tts_engines.h"

namespace vek::tts {

EngineOutput SynthesizeGoogle(const TTSConfig& /*conf*/, std::string_view /*text*/,
                              int32_t /*rate*/) {
  return EngineFailure("Google Cloud Text-to-Speech is not available in this build");
}

}  // namespace vek::tts
