// The request and answer that HTTP handlers see. Kept free of Boost so that handler modules
// compile fast; the server (http_server.cpp) converts to and from the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vek {

struct HttpRequest {
  std::string method;                                        // "GET", "POST", ...
  std::string target;                                        // as sent: path and query
  std::string path;                                          // target without the query
  std::string query;                                         // after "?", empty when none
  std::string proto;                                         // "HTTP/1.1"
  std::string remoteAddr;                                    // "ip:port" of the client
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
  std::optional<uint64_t> contentLength;  // declared length; none for chunked or absent

  // First value of the header `name` (case-insensitive), or empty.
  std::string Header(std::string_view name) const;
};

// The connection of a streamed answer (server-sent events), written from a handler-pool thread.
class HttpStream {
 public:
  virtual ~HttpStream() = default;
  // Writes `bytes` whole (waiting at most the server's write time-out). False once the client
  // has gone or the write timed out: the stream should end.
  virtual bool Write(std::string_view bytes) = 0;
  // The server is stopping: the stream should end now.
  virtual bool Stopping() const = 0;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set by a handler that gives up on the request: the connection is closed without an answer.
  bool abandon = false;
  // Set for a streamed answer: the status and headers are sent at once (no body, no length, the
  // connection closes at the end), then `stream` runs on the handler pool, writing as long as it
  // likes; the connection is closed when it returns.
  std::function<void(HttpStream&)> stream;

  void SetHeader(std::string name, std::string value);
  void Write(std::string_view text) { body += text; }
};

using HttpHandler = std::function<void(HttpResponse&, const HttpRequest&)>;

}  // namespace vek
