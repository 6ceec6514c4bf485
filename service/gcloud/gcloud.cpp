/*
 * Carries out speech recognition and synthesis as authorized HTTP calls. Recognize and Synthesize
 * each build a request, send it through PostJson and parse the reply, passing the first failure up
 * as an error text. PostJson takes its token from the process-wide cache, which is the state that
 * calls share, and drops a token there once the server refuses it. Endpoints are read from the
 * environment at every call.
 */
#include "gcloud/gcloud.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "gcloud/http.h"
#include "gcloud/speech_api.h"
#include "gcloud/token_cache.h"

namespace vek::gcloud {
namespace {

std::string Endpoint(const char* env, const char* fallback) {
  const char* v = std::getenv(env);
  // A variable set to an empty value counts as unset. Trailing slashes are then removed, since
  // callers append paths that begin with one.
  std::string base = v && *v ? v : fallback;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// At most `limit` bytes of `text` on one line: the cause goes into one log line.
std::string OneLine(const std::string& text, size_t limit) {
  std::string out = text.substr(0, limit);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would count as
    // control characters and UTF-8 messages would be blanked.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// "HTTP 400 INVALID_ARGUMENT: <message>" from Google's error body
// {"error":{"code":400,"message":"...","status":"INVALID_ARGUMENT"}}, or the start of a body that
// is not one.
std::string GoogleError(long status, const std::string& body) {
  std::string out = "HTTP " + std::to_string(status);
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_object()) {
    auto e = j.find("error");
    if (e != j.end() && e->is_object()) {
      auto s = e->find("status");
      auto m = e->find("message");
      if (s != e->end() && s->is_string()) out += " " + OneLine(s->get<std::string>(), 100);
      if (m != e->end() && m->is_string()) out += ": " + OneLine(m->get<std::string>(), 1000);
      // Once an error object is found the raw body is not quoted, even if it has neither status
      // nor message; the result is then just "HTTP 400", say.
      return out;
    }
  }
  if (!body.empty()) out += ": " + OneLine(body, 200);
  return out;
}

struct ApiAnswer {
  bool ok = false;
  std::string body;
  std::string error;
};

// POSTs `body` to base + path with the process's token: once, and once more after a 401.
ApiAnswer PostJson(const std::string& url, const std::string& body, std::chrono::milliseconds total,
                   const Timeouts& timeouts) {
  ApiAnswer out;
  std::string why;
  // Checked before a token is fetched, so a refused URL ends the call without one.
  if (!SafeForSecrets(url, &why)) {
    out.error = why;
    return out;
  }
  // Only a 401 on the first attempt reaches the second. Transport errors and other statuses, such
  // as 503, end the loop at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CachedToken token = ProcessTokenCache().Get(timeouts);
    if (!token.ok) {
      out.error = token.error;
      return out;
    }
    HttpCall call;
    call.url = url;
    call.body = body;
    call.connectTimeout = timeouts.connect;
    // Each attempt gets the full total, so a call with a retry can last longer than that.
    call.totalTimeout = total;
    // Authorization must stay at index 1: the wipe after the exchange addresses it by position.
    call.headers = {"Content-Type: application/json", "Authorization: Bearer " + token.accessToken};
    if (!token.quotaProject.empty())
      call.headers.push_back("x-goog-user-project: " + token.quotaProject);
    HttpAnswer a = Exchange(call);
    OPENSSL_cleanse(call.headers[1].data(), call.headers[1].size());
    if (!a.error.empty()) {
      out.error = url + ": " + a.error;
    } else if (a.status == 401) {
      // The token was refused (revoked, or expired early): it is not used again, and the call is
      // tried once more with a fresh one.
      ProcessTokenCache().Invalidate(token.accessToken);
      // The wipe has to follow Invalidate, which needs the token's value to name the entry. It is
      // done here because continue skips the wipe at the end of the loop.
      OPENSSL_cleanse(token.accessToken.data(), token.accessToken.size());
      if (attempt == 0) continue;
      out.error = url + ": " + GoogleError(a.status, a.body);
    } else if (a.status < 200 || a.status > 299) {
      out.error = url + ": " + GoogleError(a.status, a.body);
    } else {
      out.ok = true;
      out.body = std::move(a.body);
    }
    OPENSSL_cleanse(token.accessToken.data(), token.accessToken.size());
    break;
  }
  return out;
}

}  // namespace

std::string SpeechEndpoint() { return Endpoint(kSpeechEndpointEnv, kDefaultSpeechEndpoint); }
std::string TtsEndpoint() { return Endpoint(kTtsEndpointEnv, kDefaultTtsEndpoint); }

void ForgetToken() { ProcessTokenCache().Clear(); }

// Success with heard false means that the service found no speech, which callers must tell apart
// from a failed call.
Recognition Recognize(std::span<const uint8_t> pcm, std::string_view lang,
                      const Timeouts& timeouts) {
  Recognition out;
  ApiAnswer a = PostJson(SpeechEndpoint() + "/v1/speech:recognize", RecognizeRequest(pcm, lang),
                         timeouts.recognize, timeouts);
  if (!a.ok) {
    out.error = a.error;
    return out;
  }
  RecognizeAnswer answer = ParseRecognizeAnswer(a.body);
  if (!answer.ok) {
    out.error = answer.error;
    return out;
  }
  out.ok = true;
  out.heard = answer.heard;
  out.transcript = std::move(answer.transcript);
  return out;
}

Synthesis Synthesize(std::string_view ssml, const VoiceChoice& voice, int32_t rate,
                     const Timeouts& timeouts) {
  Synthesis out;
  std::string request = SynthesizeRequest(ssml, voice, rate);
  // An empty request means the text could not be put into JSON; stopping here avoids a useless
  // token fetch and post.
  if (request.empty()) {
    out.error = "the announcement is not valid UTF-8";
    return out;
  }
  ApiAnswer a =
      PostJson(TtsEndpoint() + "/v1/text:synthesize", request, timeouts.synthesize, timeouts);
  if (!a.ok) {
    out.error = a.error;
    return out;
  }
  // The requested rate is passed again so that audio with a different rate in its header is
  // refused.
  SynthesizeAnswer answer = ParseSynthesizeAnswer(a.body, rate);
  if (!answer.ok) {
    out.error = answer.error;
    return out;
  }
  out.ok = true;
  out.pcm = std::move(answer.pcm);
  return out;
}

}  // namespace vek::gcloud
