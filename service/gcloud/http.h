// The HTTPS exchanges of the Google layer (libcurl). Every exchange of the process goes through one
// libcurl share of connections, TLS sessions and name lookups, so a session's utterance reuses a
// connection another session opened and does not pay a new TLS handshake. Certificates and host
// names are checked against the system's CA store; redirects are not followed (a bearer token is
// never carried to another address).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vek::gcloud {

struct HttpCall {
  const char* method = "POST";  // "POST" or "GET"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string_view body;             // must stay alive during the call
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds totalTimeout{10000};
  size_t maxAnswerBytes = 64u << 20;
};

struct HttpAnswer {
  long status = 0;    // the HTTP status; 0 when no answer came
  std::string body;   // the answer's body
  std::string error;  // non-empty when the exchange itself failed (no answer, time-out, TLS ...)
};

// One bounded exchange, safe from any thread.
HttpAnswer Exchange(const HttpCall& call);

// Whether `url` is http(s) and, when plain http, names a loopback host (127.0.0.0/8, ::1 or
// "localhost"): only then may a secret go over it. Sets *why otherwise.
bool SafeForSecrets(const std::string& url, std::string* why);

}  // namespace vek::gcloud
