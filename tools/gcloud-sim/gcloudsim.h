// gcloud-sim: Google's Speech-to-Text v1 `speech:recognize`, Text-to-Speech v1 `text:synthesize`,
// an OAuth token endpoint and the metadata server's token path, on one loopback HTTP port, for
// tests (in-process) and for trying the daemon by hand (the gcloud-sim command).
//
//   gcloudsim::Server sim;
//   sim.Start();                                   // 127.0.0.1, a free port
//   auto key = gcloudsim::MakeRsaKey();            // a throw-away service account key
//   sim.AddServiceAccount("bot@p.iam.gserviceaccount.com", key.publicPem, "k1");
//   write ServiceAccountJson(..., sim.TokenURL()) to a file, point GOOGLE_APPLICATION_CREDENTIALS
//   at it and VEK_GOOGLE_SPEECH_ENDPOINT / VEK_GOOGLE_TTS_ENDPOINT at sim.BaseURL();
//   sim.Script(gcloudsim::Api::kSpeech, {gcloudsim::Answer::Error(503, "UNAVAILABLE", "busy")});
//
// The token endpoint checks what Google checks: a JWT's RS256 signature against the account's
// public key and its claims (iss, aud = this token URL, scope, iat near now, exp = iat + 3600), or
// an authorized user's client id, secret and refresh token. The APIs take only tokens it issued
// that have not expired or been refused, and check the request bodies strictly. Synthesis answers
// with real espeak-ng speech in a WAV container (with a LIST chunk before the samples).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gcloudsim {

enum class Api { kSpeech, kTts, kToken, kMetadata };
const char* ApiName(Api api);

// One scripted answer. Answers queued for an API are used once each, in order; with none queued
// the API answers normally.
struct Answer {
  enum class Kind {
    kSuccess,         // the normal answer
    kEmpty,           // speech: {} (nothing recognised); synthesis: {} (no audio)
    kNoAlternatives,  // speech: results, none of them with an alternative
    kHttpError,       // `status` with Google's error body (token/metadata: an OAuth refusal)
    kMalformedJson,   // a 200 whose body is not JSON
    kBadBase64,       // synthesis: audioContent that is not base64
    kNonRiff,         // synthesis: raw samples without the WAV container
    kSlow,            // the normal answer after `delay`
    kUnauthorized,    // 401 UNAUTHENTICATED; the token presented is revoked
  };
  Kind kind = Kind::kSuccess;
  int status = 500;
  std::string googleStatus = "INTERNAL";
  std::string message = "Internal error encountered.";
  std::chrono::milliseconds delay{0};  // any answer waits this long first

  Answer& After(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }

  static Answer Of(Kind kind) { return Answer{kind}; }
  static Answer Error(int status, std::string googleStatus, std::string message) {
    return Answer{Kind::kHttpError, status, std::move(googleStatus), std::move(message)};
  }
  static Answer Slow(std::chrono::milliseconds delay) {
    Answer a{Kind::kSlow};
    a.delay = delay;
    return a;
  }
};

struct Config {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port
  std::string transcript = "예약을 변경하고 싶어요";
  std::string espeakVoice = "ko";
  std::chrono::seconds tokenLifetime{3599};  // expires_in of every token issued
  bool console = false;                      // one line per request on standard output
  bool record = true;                        // keep request bodies (Requests())
};

// What one request brought (tokens and secrets are not kept).
struct Request {
  Api api = Api::kSpeech;
  std::string method;
  std::string path;
  std::string contentType;
  std::string quotaProject;  // x-goog-user-project
  bool bearer = false;       // carried an Authorization: Bearer header
  std::string body;          // as received (token requests: the grant type only)
  std::string remote;        // "ip:port" of the client connection
  int status = 0;            // the status answered
};

class Server {
 public:
  explicit Server(Config config = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens and serves on a thread of its own. Returns "" or why it cannot.
  std::string Start();
  // Stops serving; slow answers still waiting are dropped. Safe to call twice.
  void Stop();

  uint16_t Port() const;
  std::string BaseURL() const;       // "http://127.0.0.1:<port>"
  std::string TokenURL() const;      // BaseURL() + "/token"
  std::string MetadataHost() const;  // "127.0.0.1:<port>", for GCE_METADATA_HOST

  void AddServiceAccount(const std::string& email, const std::string& publicKeyPem,
                         const std::string& keyId);
  void AddAuthorizedUser(const std::string& clientId, const std::string& clientSecret,
                         const std::string& refreshToken);
  void Script(Api api, std::vector<Answer> answers);

  std::vector<Request> Requests() const;
  size_t Count(Api api) const;                    // requests received
  size_t TokensIssued() const;                    // by the token endpoint and the metadata server
  std::vector<std::string> IssuedTokens() const;  // for tests that look for leaks
  // The samples of each successful synthesis, in order.
  std::vector<std::vector<uint8_t>> Synthesized() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh 2048-bit RSA key as PEM (PKCS#8 private key, SubjectPublicKeyInfo public key).
struct KeyPair {
  std::string privatePem;
  std::string publicPem;
};
KeyPair MakeRsaKey(int bits = 2048);

// Credentials files as Google writes them.
std::string ServiceAccountJson(const std::string& email, const std::string& keyId,
                               const std::string& privatePem, const std::string& tokenUri,
                               const std::string& quotaProject = "");
std::string AuthorizedUserJson(const std::string& clientId, const std::string& clientSecret,
                               const std::string& refreshToken, const std::string& tokenUri,
                               const std::string& quotaProject = "");

// A WAV container of 16-bit mono `pcm` at `rate`; `listChunk` puts an odd-sized LIST chunk (with
// its pad byte) before the samples.
std::string WavContainer(const std::string& pcm, int rate, bool listChunk);

}  // namespace gcloudsim
