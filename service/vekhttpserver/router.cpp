/*
 * Keeps exact paths and prefixes in two maps keyed by method, and serves a request through one
 * lookup that tries the exact paths first. A table of handlers goes in through the same
 * registration as single ones. Nothing here locks the maps, so registration must be over before
 * other threads look up routes.
 */
#include "vekhttpserver/router.h"

namespace vek {

std::unique_ptr<Router> NewRouter() { return std::make_unique<Router>(); }

void Router::HandleFunc(const std::string& method, const std::string& path, HttpHandler handler,
                        Dispatch dispatch) {
  handlers[method][path] = Route{std::move(handler), dispatch};
}

void Router::HandlePrefix(const std::string& method, const std::string& prefix, HttpHandler handler,
                          Dispatch dispatch) {
  prefixes_[method][prefix] = Route{std::move(handler), dispatch};
}

const Router::Route* Router::Find(std::string_view method, std::string_view path) const {
  if (auto m = handlers.find(method); m != handlers.end()) {
    if (auto p = m->second.find(path); p != m->second.end()) return &p->second;
  }
  const Route* best = nullptr;
  size_t bestLength = 0;
  if (auto m = prefixes_.find(method); m != prefixes_.end()) {
    for (const auto& [prefix, route] : m->second) {
      // With "/api/" and "/api/calls/" filed, "/api/calls/42" matches both and length 11 beats 5;
      // >= rather than > lets an empty prefix match too.
      if (path.starts_with(prefix) && prefix.size() >= bestLength) {
        best = &route;
        bestLength = prefix.size();
      }
    }
  }
  return best;
}

void Router::ServeHTTP(HttpResponse& w, const HttpRequest& r) const {
  if (const Route* route = Find(r.method, r.path)) {
    // The route's dispatch is not consulted here: the handler runs on the calling thread.
    route->handler(w, r);
    return;
  }
  NotFound(w);
}

void Router::NotFound(HttpResponse& w) {
  w.status = 404;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.body = "404 page not found\n";
}

void BuildHandler(Router& router, HandlerTable& table) {
  for (int slot = 0; slot < HANDLE_NUM; ++slot) {
    handleInfo& entry = table[slot];
    if (!entry.h) break;
    entry.id = slot;
    router.HandleFunc(entry.method, entry.pattern, entry.h, entry.dispatch);
  }
}

}  // namespace vek
