// The service's HTTP server: serves a Router on a TCP port. Handlers registered `Inline` run on
// the I/O thread that read the request; the others run on a pool of their own, so a slow handler
// never stalls the listener or other connections. Every read and write has a time-out and request
// bodies have a size limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vekhttpserver/router.h"

#include "vekerror/vekerror.h"

namespace vek {

struct HttpServerOptions {
  uint64_t bodyLimit = 1024 * 1024;                 // larger bodies get 413 and a close
  std::chrono::milliseconds requestTimeout{15000};  // to receive one whole request
  std::chrono::milliseconds idleTimeout{60000};     // keep-alive wait for the next request
  std::chrono::milliseconds writeTimeout{15000};    // to send one answer
  int ioThreads = 0;        // network threads; 0: one per core the process may run on
  int handlerThreads = 32;  // the pool that runs handlers registered Dispatch::Pool
  // Most connections open at once; 0: no cap. At the cap a new connection takes the place of the
  // connection that has waited longest for its next request (an idle keep-alive one); when every
  // connection is in the middle of a request it is accepted and closed at once, and `refused`
  // (when set) is called for it, on the accepting thread.
  int maxConnections = 0;
  std::function<void()> refused;
};

class HttpServer {
 public:
  explicit HttpServer(const Router& router, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `host`:`port` (empty host: every interface; port 0: any free port). Returns nullptr, or
  // VEKERRNETListenError with why it failed ("listen tcp :8080: bind: Address already in use").
  VekErr Listen(const std::string& host, uint16_t port);
  uint16_t Port() const;
  // Connections open now, and those of them waiting for their next request.
  int OpenConnections() const;
  int IdleConnections() const;

  // Serves on the calling thread until Stop() (returns nullptr) or until the listener fails
  // (returns VEKERRNETAcceptError with the cause).
  VekErr Serve();
  // Ends Serve from any thread. Requests in progress are dropped.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vek
