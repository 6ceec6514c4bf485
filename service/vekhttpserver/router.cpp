#include "router.h"

namespace vek {

std::unique_ptr<Router> NewRouter() { return std::make_unique<Router>(); }

void Router::HandleFunc(const std::string& method, const std::string& path, HttpHandler handler) {
  handlers[method][path] = std::move(handler);
}

void Router::ServeHTTP(HttpResponse& w, const HttpRequest& r) const {
  if (auto m = handlers.find(r.method); m != handlers.end()) {
    if (auto p = m->second.find(r.path); p != m->second.end()) {
      p->second(w, r);
      return;
    }
  }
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
    router.HandleFunc(entry.method, entry.pattern, entry.h);
  }
}

}  // namespace vek
