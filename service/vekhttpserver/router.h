// Routing of HTTP requests by exact method and exact path (the query plays no part), and a fixed
// table of handlers registered into a router in one step.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>

#include "http_message.h"

namespace vek {

class Router {
 public:
  // Files `handler` under `method` and `path`; a second registration of the pair replaces the
  // first.
  void HandleFunc(const std::string& method, const std::string& path, HttpHandler handler);
  // Runs the handler of the request's method and path, or answers 404 "404 page not found".
  void ServeHTTP(HttpResponse& w, const HttpRequest& r) const;

 private:
  std::map<std::string, std::map<std::string, HttpHandler>> handlers;
};

std::unique_ptr<Router> NewRouter();

// One entry of the handler table.
struct handleInfo {
  int id = 0;
  std::string method;
  std::string pattern;  // the exact path
  HttpHandler h;
};

inline constexpr int HANDLE_NUM = 1024;
using HandlerTable = std::array<handleInfo, HANDLE_NUM>;

// Registers `table` into the router: from slot 0 up to the first empty slot, each entry with its
// slot number as id.
void BuildHandler(Router& router, HandlerTable& table);

}  // namespace vek
