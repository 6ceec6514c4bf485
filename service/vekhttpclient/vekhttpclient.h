// The client of the bot platform's process API: one prepared HTTP request per value, built on the
// session's task, parked in the session's event slot and executed once by the session loop.
//
// Transport: libcurl. Every request has a total time-out (connect, send, wait, read of the
// answer), 5 seconds unless SetTimeout changes it. Finished connections are kept for reuse by
// later requests to the same host (CloseIdleConnections drops them). Answers larger than
// kMaxAnswerBytes are refused instead of being held in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vekbotapi/process_api.h"
#include "vekerror/vekerror.h"

namespace vek {

using HttpHeader = std::vector<std::pair<std::string, std::string>>;

// A prepared HTTP request: method, address, headers, body.
struct HttpClientRequest {
  std::string Method;
  std::string URL;
  HttpHeader Header;  // in the order added
  std::string Body;

  // Adds a header line (an existing one of the same name stays).
  void AddHeader(std::string name, std::string value);
  // "&{Method:POST URL:... Proto:HTTP/1.1 Header:map[...] ContentLength:N Host:...}"; the body
  // itself is left out (it carries what the caller said).
  std::string String() const;
};

// An answer of the plain client operations.
struct HttpClientResponse {
  long StatusCode = 0;
  HttpHeader Header;  // of the final answer (after redirects)
  std::string Body;
};

inline constexpr std::chrono::milliseconds kDefaultClientTimeout{5000};

// The bot connection of one user of the client (a call session): requests made with it reuse
// its own connection instead of one idle in the shared pool, and Close releases it, so that a
// call that ended leaves no connection to the bot behind. Close may come from another task while
// a request runs: the connection then goes when that request is done. Requests made with one
// HttpLinks run one at a time (a session's loop makes them).
class HttpLinks {
 public:
  HttpLinks();
  ~HttpLinks();
  HttpLinks(const HttpLinks&) = delete;
  HttpLinks& operator=(const HttpLinks&) = delete;

  // Closes the connection (now, or when the running request is done).
  void Close();
  // True while a connection is kept or a request runs.
  bool Open() const;

  // For the transport: lends the kept handle (nullptr: none yet) and takes it back.
  void* Take();
  void Keep(void* handle);

 private:
  mutable std::mutex mu_;
  void* handle_ = nullptr;  // a CURL easy handle
  bool inUse_ = false;
  bool closed_ = false;  // Close came while the handle was lent
};
inline constexpr size_t kMaxAnswerBytes = 16u * 1024 * 1024;

class VekHttpClient {
 public:
  std::string Method;
  std::string URL;
  HttpClientRequest Request;
  // What the request asks of the bot platform (NewPostProcess: the process API).
  BotApi Api = BotApi::kNone;

  // Replaces the total time-out of this client's requests. Zero or less means no total limit; a
  // transfer that then stalls (no byte for 60 seconds) is still cut.
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  std::chrono::milliseconds Timeout() const { return timeout_; }

  // Sends the prepared request and reads the whole answer body. Any status code is accepted.
  // On a failure to send or to receive (unreachable bot, time-out, broken or oversized answer)
  // returns nothing and VEKERRHTTPClientResponse with the cause attached.
  // With `links`, the request goes over their connection (kept there for the next request).
  std::pair<std::optional<std::string>, VekErr> ClientDo(HttpLinks* links = nullptr) const;

  // The plain HTTP client operations (same time-out). On a failure to send or to receive: nothing
  // and VEKERRHTTPClientResponse with the reason.
  std::pair<std::optional<HttpClientResponse>, VekErr> Do(const HttpClientRequest& req) const;
  std::pair<std::optional<HttpClientResponse>, VekErr> Get(const std::string& url) const;
  std::pair<std::optional<HttpClientResponse>, VekErr> Head(const std::string& url) const;
  std::pair<std::optional<HttpClientResponse>, VekErr> Post(const std::string& url,
                                                            const std::string& contentType,
                                                            std::string body) const;
  // The form is sent as application/x-www-form-urlencoded, keys in sorted order.
  std::pair<std::optional<HttpClientResponse>, VekErr> PostForm(
      const std::string& url, const std::multimap<std::string, std::string>& form) const;
  // Closes the connections kept for reuse (all clients share them).
  void CloseIdleConnections() const;

  // "&{Method:POST URL:... Request:&{...} Timeout:5s}"
  std::string String() const;

 private:
  std::chrono::milliseconds timeout_ = kDefaultClientTimeout;
};

// Prepares a request with `method`, `url` and `body` and a client time-out of 5 seconds. When the
// request cannot be prepared (a method that is not an HTTP token, an address that does not parse
// or is not http/https) prints "NewHttpClient" and the reason on one line to standard output and
// returns nothing.
std::unique_ptr<VekHttpClient> NewVekHttpClient(const std::string& method, const std::string& url,
                                                std::string body);

// Builds a process request (Api kProcess): the body of the nine fields (MentType "VOICE") as JSON,
// a POST to `url` with the header "Content-Type: application/json;charset=UTF-8". Logs
// "Post Request: %+v" at DEBUG2. Returns nothing when the request cannot be prepared.
std::unique_ptr<VekHttpClient> NewPostProcess(const std::string& url, const std::string& method,
                                              const std::string& talkText, const std::string& telNo,
                                              const std::string& oprMngCode,
                                              const std::string& callId, const std::string& dnis,
                                              const std::string& token,
                                              const std::string& recordFilePath);

inline constexpr const char* kProcessContentType = "application/json;charset=UTF-8";

}  // namespace vek

template <>
struct fmt::formatter<vek::VekHttpClient> : fmt::formatter<std::string_view> {
  auto format(const vek::VekHttpClient& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.String(), ctx);
  }
};
template <>
struct fmt::formatter<vek::HttpClientRequest> : fmt::formatter<std::string_view> {
  auto format(const vek::HttpClientRequest& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.String(), ctx);
  }
};
