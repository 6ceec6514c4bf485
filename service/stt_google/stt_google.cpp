#include "stt_google/stt_google.h"

namespace vek {

STTEngineResult RecognizeGoogle(std::span<const uint8_t> utterance, const STTConfig& conf,
                                const gcloud::Timeouts& timeouts) {
  gcloud::Recognition r = gcloud::Recognize(utterance, conf.Lang, timeouts);
  if (!r.ok) return {"", VekErr(VEKERRSTTFail, std::move(r.error))};
  // Nothing recognised is a failed utterance that adds no cause of its own.
  if (!r.heard) return {"", VekErr::WithoutCause(VEKERRSTTFail)};
  return {std::move(r.transcript), VEKERRSTTOK};
}

void RegisterGoogleEngine() {
  auto engine = [](std::span<const uint8_t> utterance, const STTConfig& conf) {
    return RecognizeGoogle(utterance, conf);
  };
  RegisterSTTEngine("GOOGLE", engine);
  RegisterSTTEngine("GCLOUD", engine);
}

}  // namespace vek
