// The Google Cloud layer the recogniser and the synthesizer use: the two REST calls of
// Speech-to-Text v1 and Text-to-Speech v1, authorised with the process's default credentials.
//
//   auto r = vek::gcloud::Recognize(utterance, "ko-KR");
//   if (!r.ok) fail(r.error); else if (!r.heard) nothing(); else use(r.transcript);
//   auto s = vek::gcloud::Synthesize(announcement, {.lang = "ko-KR"}, 8000);
//   if (s.ok) play(s.pcm);                       // raw 16-bit samples, the WAV header walked off
//
// Endpoints: VEK_GOOGLE_SPEECH_ENDPOINT and VEK_GOOGLE_TTS_ENDPOINT (full base URLs), else
// Google's. Credentials: see credentials.h; one token for the process (token_cache.h). Each call:
// one request; after an HTTP 401 one more with a fresh token; nothing else is retried. A bearer
// token goes only over https, or plain http to a loopback address. Errors keep Google's status and
// message. Nothing here logs; no token, key or refresh token is ever part of an error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gcloud/settings.h"
#include "gcloud/tts_api.h"

namespace vek::gcloud {

struct Recognition {
  bool ok = false;     // the call succeeded
  bool heard = false;  // a result had an alternative
  std::string transcript;
  std::string error;  // when !ok
};

// One `speech:recognize` of 8 kHz LINEAR16 audio in `lang` (the caller's: the service passes the
// configuration's).
Recognition Recognize(std::span<const uint8_t> pcm, std::string_view lang,
                      const Timeouts& timeouts = {});

struct Synthesis {
  bool ok = false;
  std::vector<uint8_t> pcm;  // 16-bit mono samples at the requested rate; empty: no audio
  std::string error;         // when !ok
};

// One `text:synthesize` of `ssml` (sent exactly as given) as LINEAR16 at `rate`.
Synthesis Synthesize(std::string_view ssml, const VoiceChoice& voice, int32_t rate,
                     const Timeouts& timeouts = {});

// The base URLs in use (from the environment, else Google's), without a trailing "/".
std::string SpeechEndpoint();
std::string TtsEndpoint();

// Forgets the process's token, so the next call walks the credential chain again.
void ForgetToken();

}  // namespace vek::gcloud
