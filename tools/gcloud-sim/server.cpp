// The simulator's HTTP side: routes, the checks Google makes, and the scripted answers.
#include <openssl/rand.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio.h"  // ttssim::EspeakSpeech
#include "gcloud/base64.h"
#include "gcloud/jwt.h"
#include "gcloudsim.h"
#include "vekhttpserver/http_server.h"
#include "vekhttpserver/router.h"

namespace gcloudsim {

// Answers the four HTTP routes from one shared Impl. Each request first takes the next scripted
// answer of its API and waits out its delay. Recognition and synthesis then pass through Handle,
// which checks the bearer token, serves the failures both share and leaves the rest to the API's
// own code; the token and metadata routes do their own checks and issue the tokens that Handle
// later accepts. Finished requests are recorded with the status they got. Handlers and callers of
// Server share this state under one mutex, which is not recursive, so a method that locks must not
// be called with it held.
const char* ApiName(Api api) {
  switch (api) {
    case Api::kSpeech:
      return "speech";
    case Api::kTts:
      return "tts";
    case Api::kToken:
      return "token";
    case Api::kMetadata:
      return "metadata";
  }
  return "?";
}

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr const char* kMetadataPath = "/computeMetadata/v1/instance/service-accounts/default/token";
constexpr const char* kScope = "https://www.googleapis.com/auth/cloud-platform";

// Replaces the whole answer. Token relies on a refusal leaving a body behind to tell it from a
// request that may still be granted.
void Json(vek::HttpResponse& w, int status, const std::string& body) {
  w.status = status;
  w.SetHeader("Content-Type", "application/json; charset=UTF-8");
  w.body = body;
}

// The error object of the Google APIs, for example
// {"error":{"code":503,"message":"busy","status":"UNAVAILABLE"}}. The HTTP status is repeated
// inside as `code`.
void GoogleError(vek::HttpResponse& w, int status, const std::string& googleStatus,
                 const std::string& message) {
  json j = {{"error", {{"code", status}, {"message", message}, {"status", googleStatus}}}};
  Json(w, status, j.dump());
}

// OAuth errors are flat, with `error` as a plain string, so the token endpoint cannot share
// GoogleError.
void OAuthError(vek::HttpResponse& w, int status, const std::string& error,
                const std::string& description) {
  Json(w, status, json{{"error", error}, {"error_description", description}}.dump());
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // High half first: the byte 0xAF becomes "af", so the result has two digits per byte.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// application/x-www-form-urlencoded into fields; nothing for a malformed escape.
std::optional<std::map<std::string, std::string>> ParseForm(const std::string& body) {
  std::map<std::string, std::string> out;
  auto decode = [](std::string_view s) -> std::optional<std::string> {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        r += ' ';
      } else if (s[i] == '%') {
        // Both digits must lie inside the string: "%41" passes and becomes "A", while "%4" is
        // malformed. Checking them here also keeps std::stoi below from throwing.
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
          return std::nullopt;
        }
        r += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        r += s[i];
      }
    }
    return r;
  };
  std::string_view rest = body;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // Without another '&' the rest becomes empty and the loop ends after this pair.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    // A pair needs its '=', though the value may be empty. An empty pair, as in "a=1&&b=2",
    // therefore makes the whole form malformed.
    if (eq == std::string_view::npos) return std::nullopt;
    // Decoded only after the split, so an escaped '&' or '=' stays part of its name or value.
    auto name = decode(pair.substr(0, eq));
    auto value = decode(pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    out[*name] = *value;
  }
  return out;
}

}  // namespace

// `mu` guards the fields declared after it, except the condition variable. `config` is not changed
// after construction and is read without the lock. `http` is declared after `router`, so it is
// destroyed first.
struct Server::Impl {
  explicit Impl(Config c) : config(std::move(c)) {}

  struct Account {
    std::string publicPem;
    // When empty, CheckAssertion accepts a JWT with any `kid`, or with none.
    std::string keyId;
  };
  struct User {
    std::string secret;
    std::string refreshToken;
  };

  Config config;
  vek::Router router;
  std::unique_ptr<vek::HttpServer> http;
  std::thread serving;

  mutable std::mutex mu;
  std::condition_variable stopCv;
  bool stopping = false;
  std::map<std::string, Account> accounts;
  std::map<std::string, User> users;
  std::map<Api, std::deque<Answer>> scripts;
  // Revoke removes an entry; an expired one stays and is refused by its time.
  std::map<std::string, Clock::time_point> tokens;  // live tokens and their expiry
  // Every token ever issued, also those expired or revoked since, so a search for leaks can cover
  // them all.
  std::vector<std::string> issued;
  std::vector<Request> requests;
  std::vector<std::vector<uint8_t>> synthesized;

  Answer Next(Api api) {
    std::lock_guard lock(mu);
    auto& q = scripts[api];
    // A default Answer is kSuccess without delay, which is what makes an unscripted API answer
    // normally.
    if (q.empty()) return Answer{};
    Answer a = q.front();
    q.pop_front();
    return a;
  }

  // Waits `delay`; false when the simulator stops meanwhile.
  bool Sleep(std::chrono::milliseconds delay) {
    std::unique_lock lock(mu);
    // wait_for gives the mutex up while it waits, so other requests go on during a slow answer. It
    // returns the value of the condition: true as soon as the simulator stops, false after the
    // full delay.
    return !stopCv.wait_for(lock, delay, [&] { return stopping; });
  }

  // Call it once the answer is complete, since it copies the status from `w`. The caller chooses
  // the body to keep, which is how secrets of a token request stay out.
  void Record(Api api, const vek::HttpRequest& r, const vek::HttpResponse& w, std::string body) {
    Request q;
    q.api = api;
    q.method = r.method;
    q.path = r.path;
    q.contentType = r.Header("Content-Type");
    q.quotaProject = r.Header("x-goog-user-project");
    q.bearer = r.Header("Authorization").rfind("Bearer ", 0) == 0;
    q.body = std::move(body);
    q.remote = r.remoteAddr;
    q.status = w.status;
    // Only the body is dropped. The entry itself is still added, so Count works with recording
    // off.
    if (!config.record) q.body.clear();
    if (config.console) {
      std::printf("gcloud-sim: %s %s %s -> %d\n", ApiName(api), r.method.c_str(), r.path.c_str(),
                  w.status);
      std::fflush(stdout);
    }
    std::lock_guard lock(mu);
    requests.push_back(std::move(q));
  }

  // Takes `mu` itself, so it must be called without the lock. The token is a fixed prefix and 48
  // hex digits from 24 random bytes.
  std::string Issue() {
    std::string token = "ya29.sim-" + RandomHex(24);
    std::lock_guard lock(mu);
    tokens[token] = Clock::now() + config.tokenLifetime;
    issued.push_back(token);
    return token;
  }

  void GrantAnswer(vek::HttpResponse& w) {
    // `expires_in` is the same lifetime that Issue adds to the expiry, so client and simulator
    // agree on when the token ends.
    json j = {{"access_token", Issue()},
              {"expires_in", config.tokenLifetime.count()},
              {"token_type", "Bearer"}};
    Json(w, 200, j.dump());
  }

  // "" when the request carries a live token, else why not (and the 401 is written).
  bool Authorised(const vek::HttpRequest& r, vek::HttpResponse& w) {
    std::string auth = r.Header("Authorization");
    bool ok = false;
    if (auth.rfind("Bearer ", 0) == 0) {
      std::lock_guard lock(mu);
      auto it = tokens.find(auth.substr(7));
      // The expiry itself is already too late: a token issued at second 0 with a lifetime of 10
      // passes at 9.9 and fails at 10.
      ok = it != tokens.end() && Clock::now() < it->second;
    }
    if (!ok) {
      GoogleError(w, 401, "UNAUTHENTICATED",
                  "Request had invalid authentication credentials. Expected OAuth 2 access token, "
                  "login cookie or other valid authentication credential.");
    }
    return ok;
  }

  void Revoke(const vek::HttpRequest& r) {
    std::string auth = r.Header("Authorization");
    std::lock_guard lock(mu);
    // Only this token is dropped. The client can get a new one and go on, which lets a test follow
    // its recovery from a 401.
    if (auth.rfind("Bearer ", 0) == 0) tokens.erase(auth.substr(7));
  }

  // Scripted answers common to both APIs. True when `a` was answered here.
  bool Scripted(const Answer& a, const vek::HttpRequest& r, vek::HttpResponse& w) {
    switch (a.kind) {
      case Answer::Kind::kHttpError:
        GoogleError(w, a.status, a.googleStatus, a.message);
        return true;
      case Answer::Kind::kMalformedJson:
        Json(w, 200, "{\"results\": [ {\"alternatives\": [");
        return true;
      case Answer::Kind::kUnauthorized:
        Revoke(r);
        GoogleError(w, 401, "UNAUTHENTICATED", "Request had invalid authentication credentials.");
        return true;
      // The remaining kinds either mean a normal answer or depend on the API, so its own code
      // decides. The delay has already been waited out in Handle.
      default:
        return false;
    }
  }

  // The checks Google makes of a JSON request; "" or the INVALID_ARGUMENT message.
  static std::string CheckJsonRequest(const vek::HttpRequest& r, json* body) {
    // Compares only the start, so a parameter such as "; charset=UTF-8" may follow.
    if (r.Header("Content-Type").rfind("application/json", 0) != 0) {
      return "Content-Type must be application/json";
    }
    *body = json::parse(r.body, nullptr, false);
    // With exceptions switched off, a body that does not parse gives a discarded value, which is
    // not an object either; this one test covers both cases.
    if (!body->is_object()) return "Invalid JSON payload received.";
    return "";
  }

  void Speech(vek::HttpResponse& w, const vek::HttpRequest& r) {
    // `a` is what Handle left over. The body is checked before the kind is looked at, so a
    // scripted empty answer still needs a valid request.
    Handle(Api::kSpeech, w, r, [&](const Answer& a) {
      json body;
      std::string bad = CheckJsonRequest(r, &body);
      if (bad.empty()) bad = CheckRecognize(body);
      if (!bad.empty()) return GoogleError(w, 400, "INVALID_ARGUMENT", bad);
      switch (a.kind) {
        case Answer::Kind::kEmpty:
          return Json(w, 200, "{}");
        case Answer::Kind::kNoAlternatives:
          return Json(w, 200,
                      R"({"results":[{"resultEndTime":"1.200s","languageCode":"ko-kr"}],)"
                      R"("totalBilledTime":"2s","requestId":"7001"})");
        default:
          break;
      }
      // The extra pair of braces around a list of key-value pairs makes an array with one object
      // in it: `results` holds one result and its `alternatives` one transcript.
      json answer = {
          {"results",
           {{{"alternatives", {{{"transcript", config.transcript}, {"confidence", 0.93}}}},
             {"resultEndTime", "1.200s"},
             {"languageCode", "ko-kr"}}}},
          {"totalBilledTime", "2s"},
          {"requestId", 7001}};
      Json(w, 200, answer.dump());
    });
  }

  static std::string CheckRecognize(const json& b) {
    auto config = b.find("config");
    auto audio = b.find("audio");
    // With both names found, a size of 2 proves that there is no third field.
    if (config == b.end() || !config->is_object() || audio == b.end() || !audio->is_object() ||
        b.size() != 2) {
      return "the request must have exactly config and audio";
    }
    // Unknown fields are refused rather than ignored, so a test notices when a client starts to
    // send something new.
    for (auto& [key, value] : config->items()) {
      if (key != "encoding" && key != "sampleRateHertz" && key != "languageCode") {
        return "unexpected config field " + key;
      }
    }
    if (config->value("encoding", "") != "LINEAR16") return "encoding must be LINEAR16";
    auto rate = config->find("sampleRateHertz");
    if (rate == config->end() || !rate->is_number_integer()) {
      return "sampleRateHertz must be an integer";
    }
    if (!config->contains("languageCode") || !(*config)["languageCode"].is_string()) {
      return "languageCode is required";
    }
    auto content = audio->find("content");
    if (content == audio->end() || !content->is_string() ||
        !vek::gcloud::Base64Decode(content->get<std::string>())) {
      return "audio.content must be base64";
    }
    return "";
  }

  // `rate` and `text` may be used only when the result is "".
  static std::string CheckSynthesize(const json& b, int* rate, std::string* text) {
    auto input = b.find("input");
    auto voice = b.find("voice");
    auto audio = b.find("audioConfig");
    // One member, and that one `ssml`: a request with `text` instead of it, or beside it, is
    // refused.
    if (input == b.end() || !input->is_object() || input->size() != 1 || !input->contains("ssml") ||
        !(*input)["ssml"].is_string()) {
      return "input must hold exactly ssml";
    }
    if (voice == b.end() || !voice->is_object() || !voice->contains("languageCode") ||
        !(*voice)["languageCode"].is_string() || voice->value("ssmlGender", "") != "FEMALE") {
      return "voice needs languageCode and ssmlGender FEMALE";
    }
    if (audio == b.end() || !audio->is_object() ||
        audio->value("audioEncoding", "") != "LINEAR16" || !audio->contains("sampleRateHertz") ||
        !(*audio)["sampleRateHertz"].is_number_integer()) {
      return "audioConfig needs audioEncoding LINEAR16 and an integer sampleRateHertz";
    }
    *rate = (*audio)["sampleRateHertz"].get<int>();
    // Both ends are allowed, so telephone audio at 8000 passes.
    if (*rate < 8000 || *rate > 48000) return "sampleRateHertz out of range";
    *text = (*input)["ssml"].get<std::string>();
    return "";
  }

  void Tts(vek::HttpResponse& w, const vek::HttpRequest& r) {
    Handle(Api::kTts, w, r, [&](const Answer& a) {
      json body;
      int rate = 0;
      std::string text;
      std::string bad = CheckJsonRequest(r, &body);
      if (bad.empty()) bad = CheckSynthesize(body, &rate, &text);
      if (!bad.empty()) return GoogleError(w, 400, "INVALID_ARGUMENT", bad);
      if (a.kind == Answer::Kind::kEmpty) return Json(w, 200, "{}");
      if (a.kind == Answer::Kind::kBadBase64) {
        return Json(w, 200, R"({"audioContent":"UklGR!!not*base64"})");
      }
      std::string why;
      // The SSML goes to the speech engine as received, at the requested rate, so the samples need
      // no resampling afterwards.
      std::string pcm = ttssim::EspeakSpeech(text, config.espeakVoice, rate, -1, &why);
      if (pcm.empty()) return GoogleError(w, 500, "INTERNAL", "speech failed: " + why);
      std::string content =
          a.kind == Answer::Kind::kNonRiff ? pcm : WavContainer(pcm, rate, /*listChunk=*/true);
      // Keeps the samples without the container, to be compared with what a client extracted. The
      // raw answer is left out because it does not count as a successful synthesis.
      if (a.kind != Answer::Kind::kNonRiff) {
        std::lock_guard lock(mu);
        synthesized.emplace_back(pcm.begin(), pcm.end());
      }
      Json(w, 200, json{{"audioContent", vek::gcloud::Base64Encode(content)}}.dump());
    });
  }

  // Runs the scripted part common to the APIs, then `normal` for everything else.
  template <typename F>
  void Handle(Api api, vek::HttpResponse& w, const vek::HttpRequest& r, F normal) {
    // The scripted answer is used up before the token is checked, so a request refused with 401
    // consumes one as well.
    Answer a = Next(api);
    // When the simulator stops during the wait, the request is given up and not recorded.
    if (a.delay.count() > 0 && !Sleep(a.delay)) {
      w.abandon = true;
      return;
    }
    // The order decides who wins: without a live token the 401 goes out even if another failure is
    // scripted, and `normal` runs only when neither step wrote an answer.
    if (Authorised(r, w) && !Scripted(a, r, w)) normal(a);
    Record(api, r, w, r.body);
  }

  void Token(vek::HttpResponse& w, const vek::HttpRequest& r) {
    Answer a = Next(Api::kToken);
    std::string grantType;
    if (a.delay.count() > 0 && !Sleep(a.delay)) {
      w.abandon = true;
      return;
    }
    auto form = ParseForm(r.body);
    // A form without the field yields an empty grant type and ends in the last branch as
    // unsupported.
    if (form) grantType = (*form)["grant_type"];
    if (!r.Header("Authorization").empty()) {
      OAuthError(w, 400, "invalid_request", "client authentication goes in the form, not a header");
    } else if (r.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0 ||
               !form) {
      OAuthError(w, 400, "invalid_request", "the body must be form-encoded");
    } else if (a.kind == Answer::Kind::kHttpError) {
      // 500 is the default status of an Answer, so a scripted failure that names no status becomes
      // the usual 400 refusal. Another status is kept: 503 stays 503.
      OAuthError(w, a.status == 500 ? 400 : a.status, "invalid_grant", a.message);
    } else if (a.kind == Answer::Kind::kMalformedJson) {
      Json(w, 200, "{\"access_token\":");
    } else if (grantType == "urn:ietf:params:oauth:grant-type:jwt-bearer") {
      std::string why = CheckAssertion(*form);
      if (!why.empty()) {
        OAuthError(w, 400, "invalid_grant", why);
      } else {
        GrantAnswer(w);
      }
    } else if (grantType == "refresh_token") {
      // Counted before the lookups below, because operator[] adds the names it does not find. Four
      // fields with a wrong name among them get past this and fail as unknown credentials.
      if (form->size() != 4) {
        OAuthError(w, 400, "invalid_request",
                   "expected grant_type, client_id, client_secret, refresh_token");
      } else {
        std::lock_guard lock(mu);
        auto it = users.find((*form)["client_id"]);
        bool ok = it != users.end() && it->second.secret == (*form)["client_secret"] &&
                  it->second.refreshToken == (*form)["refresh_token"];
        if (!ok) OAuthError(w, 400, "invalid_grant", "Bad Request");
      }
      // Outside the block above on purpose: GrantAnswer locks `mu` through Issue and would
      // deadlock while the lock is held. An empty body means that the credentials matched.
      if (w.body.empty()) GrantAnswer(w);
    } else {
      OAuthError(w, 400, "unsupported_grant_type", "Invalid grant_type: " + grantType);
    }
    // Only the grant type is handed on as the body, which keeps secrets, refresh tokens and
    // assertions out of Requests().
    Record(Api::kToken, r, w, grantType);
  }

  // Reads the issuer from the claims before anything is verified, because it names the key to
  // verify with. The other claims are judged only after the signature has passed. Returns "" or
  // the reason for the refusal.
  std::string CheckAssertion(std::map<std::string, std::string>& form) {
    if (form.size() != 2) return "expected exactly grant_type and assertion";
    const std::string& assertion = form["assertion"];
    size_t dot = assertion.find('.');
    // Cuts out the middle part: in "h.p.s" the first dot is at 1 and the second at 3, so one
    // character from 2 is taken. Without a dot, `dot + 1` wraps to 0 and the whole text is
    // decoded, which the check of `dot` below then refuses.
    auto claimsText = vek::gcloud::Base64UrlDecode(
        assertion.substr(dot + 1, assertion.find('.', dot + 1) - dot - 1));
    json claims = claimsText ? json::parse(*claimsText, nullptr, false) : json();
    if (dot == std::string::npos || !claims.is_object() || !claims.contains("iss") ||
        !claims["iss"].is_string()) {
      return "Invalid JWT: no issuer";
    }
    Account account;
    {
      std::lock_guard lock(mu);
      auto it = accounts.find(claims["iss"].get<std::string>());
      if (it == accounts.end()) return "Invalid JWT: unknown service account";
      // Copied so that the signature is checked without holding the lock.
      account = it->second;
    }
    vek::gcloud::CheckedJwt checked = vek::gcloud::CheckJwtRs256(assertion, account.publicPem);
    if (!checked.ok) return "Invalid JWT Signature.";
    json header = json::parse(checked.header, nullptr, false);
    // The header is compared only when the signature is good, so a wrong key is reported as a bad
    // signature and not as a wrong `kid`.
    if (!header.is_object() || header.value("alg", "") != "RS256" ||
        header.value("typ", "") != "JWT" ||
        (!account.keyId.empty() && header.value("kid", "") != account.keyId)) {
      return "Invalid JWT header (alg RS256, typ JWT, kid of the key)";
    }
    // A plain text comparison: "localhost" in place of the configured host is refused even if it
    // leads to the same port.
    if (claims.value("aud", "") != TokenURL()) return "Invalid JWT: aud is not this token URL";
    // Exactly this one scope; a list that contains it among others does not match.
    if (claims.value("scope", "") != kScope) return "Invalid JWT: scope";
    if (!claims.contains("iat") || !claims["iat"].is_number_integer() || !claims.contains("exp") ||
        !claims["exp"].is_number_integer()) {
      return "Invalid JWT: iat and exp must be integers";
    }
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    long long iat = claims["iat"].get<long long>(), exp = claims["exp"].get<long long>();
    // Five minutes either way, ends included. With `now` at 10000, an `iat` from 9700 to 10300
    // passes, and `exp` must then be exactly 3600 later.
    if (iat > now + 300 || iat < now - 300) return "Invalid JWT: iat is not near the current time";
    if (exp - iat != 3600) return "Invalid JWT: exp must be iat + 3600";
    return "";
  }

  // Needs no token or account, only the header below. Of the scripted answers only kHttpError and
  // the delay have an effect; other kinds grant a token as usual.
  void Metadata(vek::HttpResponse& w, const vek::HttpRequest& r) {
    Answer a = Next(Api::kMetadata);
    if (a.delay.count() > 0 && !Sleep(a.delay)) {
      w.abandon = true;
      return;
    }
    if (r.Header("Metadata-Flavor") != "Google") {
      w.status = 403;
      w.body = "Missing Metadata-Flavor:Google header.";
    } else if (a.kind == Answer::Kind::kHttpError) {
      w.status = a.status;
      w.body = a.message;
    } else {
      GrantAnswer(w);
    }
    Record(Api::kMetadata, r, w, "");
  }

  std::string TokenURL() const {
    // Reads `http` without a null check, so it is only for handlers, which run once the server
    // exists. The text must stay equal to Server::TokenURL(), which clients put into `aud`.
    return "http://" + config.host + ":" + std::to_string(http->Port()) + "/token";
  }
};

Server::Server(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {
  // The handlers capture the Impl pointer, which keeps its address for as long as the Server
  // lives.
  Impl* impl = impl_.get();
  impl->router.HandleFunc(
      "POST", "/v1/speech:recognize",
      [impl](vek::HttpResponse& w, const vek::HttpRequest& r) { impl->Speech(w, r); });
  impl->router.HandleFunc(
      "POST", "/v1/text:synthesize",
      [impl](vek::HttpResponse& w, const vek::HttpRequest& r) { impl->Tts(w, r); });
  impl->router.HandleFunc(
      "POST", "/token",
      [impl](vek::HttpResponse& w, const vek::HttpRequest& r) { impl->Token(w, r); });
  impl->router.HandleFunc(
      "GET", kMetadataPath,
      [impl](vek::HttpResponse& w, const vek::HttpRequest& r) { impl->Metadata(w, r); });
}

Server::~Server() { Stop(); }

std::string Server::Start() {
  vek::HttpServerOptions options;
  options.bodyLimit = 16u << 20;  // a minute of audio in base64 is about 1.3 MB
  impl_->http = std::make_unique<vek::HttpServer>(impl_->router, options);
  // Listening happens here and not on the serving thread, so a port in use is returned to the
  // caller. No thread has been started then, and Stop copes with that.
  if (vek::VekErr err = impl_->http->Listen(impl_->config.host, impl_->config.port)) {
    return err.Cause();
  }
  // Capturing `this` works because a Server can be neither copied nor moved, and its destructor
  // joins the thread before the members go.
  impl_->serving = std::thread([this] {
    if (vek::VekErr err = impl_->http->Serve()) {
      std::fprintf(stderr, "gcloud-sim: serving stopped: %s\n", err.Text().c_str());
    }
  });
  return "";
}

void Server::Stop() {
  {
    // Set under the lock so that a handler about to wait in Sleep cannot miss it between its check
    // of the condition and the wait.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  // Wakes the slow answers before the HTTP server is stopped, so their handlers return at once
  // instead of sitting out the delay.
  impl_->stopCv.notify_all();
  if (impl_->http) impl_->http->Stop();
  // The thread must be joined before it is destroyed, or the program would terminate. A second
  // call finds it no longer joinable and does nothing here.
  if (impl_->serving.joinable()) impl_->serving.join();
}

// 0 before Start, and the URLs built from it then carry port 0. Ask for them after Start.
uint16_t Server::Port() const { return impl_->http ? impl_->http->Port() : 0; }
std::string Server::BaseURL() const {
  return "http://" + impl_->config.host + ":" + std::to_string(Port());
}
std::string Server::TokenURL() const { return BaseURL() + "/token"; }
std::string Server::MetadataHost() const {
  return impl_->config.host + ":" + std::to_string(Port());
}

void Server::AddServiceAccount(const std::string& email, const std::string& publicKeyPem,
                               const std::string& keyId) {
  std::lock_guard lock(impl_->mu);
  // Adding the same email again replaces its key. Tokens already issued stay valid, as they are
  // not tied to an account.
  impl_->accounts[email] = {publicKeyPem, keyId};
}

void Server::AddAuthorizedUser(const std::string& clientId, const std::string& clientSecret,
                               const std::string& refreshToken) {
  std::lock_guard lock(impl_->mu);
  impl_->users[clientId] = {clientSecret, refreshToken};
}

void Server::Script(Api api, std::vector<Answer> answers) {
  std::lock_guard lock(impl_->mu);
  auto& q = impl_->scripts[api];
  // Appended behind answers still waiting, so several calls build one sequence.
  q.insert(q.end(), answers.begin(), answers.end());
}

std::vector<Request> Server::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

size_t Server::Count(Api api) const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  // The comparison adds 1 for a match and 0 otherwise. A request is counted once it is answered,
  // so one still waiting in a delay is not included.
  for (const Request& r : impl_->requests) n += r.api == api;
  return n;
}

size_t Server::TokensIssued() const {
  std::lock_guard lock(impl_->mu);
  return impl_->issued.size();
}

std::vector<std::string> Server::IssuedTokens() const {
  std::lock_guard lock(impl_->mu);
  return impl_->issued;
}

std::vector<std::vector<uint8_t>> Server::Synthesized() const {
  std::lock_guard lock(impl_->mu);
  // A copy made under the lock, so the caller can go through it while further requests are served.
  return impl_->synthesized;
}

}  // namespace gcloudsim
