// The Google recogniser ("GOOGLE" and "GCLOUD"): one Speech-to-Text `speech:recognize` request per
// utterance, through the Google Cloud layer (service/gcloud), with the process's default
// credentials.
//
//   vek::RegisterGoogleEngine();                       // at start-up
//   vek::RecognizeWith("GOOGLE", utterance, conf.STT); // what the utterance capture does
#pragma once

#include <cstdint>
#include <span>

#include "gcloud/gcloud.h"
#include "stt/stt_engine.h"
#include "vekconf/vekconf.h"

namespace vek {

// One recognition as the capture asks for it. Results:
//   the first transcript of the first result with an alternative: (text, VEKERRSTTOK);
//   no result with an alternative (`{}` included): ("", VEKERRSTTFail) with no cause of its own;
//   a failed call or an unreadable answer: ("", VEKERRSTTFail) with Google's status and message
//   (or the layer's reason, such as "no Google credentials found") as the cause.
STTEngineResult RecognizeGoogle(std::span<const uint8_t> utterance, const STTConfig& conf,
                                const gcloud::Timeouts& timeouts = {});

// Registers the recogniser under "GOOGLE" and "GCLOUD". Called once at start-up.
void RegisterGoogleEngine();

}  // namespace vek
