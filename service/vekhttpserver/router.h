// Routing of HTTP requests by exact method and exact path (the query plays no part), and a fixed
// table of handlers registered into a router in one step.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "vekhttpserver/http_message.h"

namespace vek {

// Where the server runs a handler. `Inline` is for handlers that never wait (no network, no
// lock held for long): they run on the network thread that read the request, with no hand-over.
// `Pool` is for handlers that may wait (on a peer, on a sleep): they run on the server's handler
// pool, so a network thread is never held.
enum class Dispatch { Pool, Inline };

class Router {
 public:
  struct Route {
    HttpHandler handler;
    Dispatch dispatch = Dispatch::Pool;
  };

  // Files `handler` under `method` and `path`; a second registration of the pair replaces the
  // first.
  void HandleFunc(const std::string& method, const std::string& path, HttpHandler handler,
                  Dispatch dispatch = Dispatch::Pool);
  // Files `handler` for every path that starts with `prefix` and has no exact route (the longest
  // prefix wins): "/api/calls/" takes "/api/calls/42/turns/1/audio".
  void HandlePrefix(const std::string& method, const std::string& prefix, HttpHandler handler,
                    Dispatch dispatch = Dispatch::Pool);
  // Runs the handler of the request's method and path, or answers 404 "404 page not found".
  void ServeHTTP(HttpResponse& w, const HttpRequest& r) const;
  // The route of `method` and `path`, or nullptr.
  const Route* Find(std::string_view method, std::string_view path) const;
  // The answer to a request no route takes.
  static void NotFound(HttpResponse& w);

 private:
  std::map<std::string, std::map<std::string, Route, std::less<>>, std::less<>> handlers;
  std::map<std::string, std::map<std::string, Route, std::less<>>, std::less<>> prefixes_;
};

std::unique_ptr<Router> NewRouter();

// One entry of the handler table.
struct handleInfo {
  int id = 0;
  std::string method;
  std::string pattern;  // the exact path
  HttpHandler h;
  Dispatch dispatch = Dispatch::Pool;
};

inline constexpr int HANDLE_NUM = 1024;
using HandlerTable = std::array<handleInfo, HANDLE_NUM>;

// Registers `table` into the router: from slot 0 up to the first empty slot, each entry with its
// slot number as id.
void BuildHandler(Router& router, HandlerTable& table);

}  // namespace vek
