#include "vekhttp/monitoring_endpoints.h"

#include "vekbotapi/json_codec.h"
#include "vekmetrics/vekmetrics.h"

namespace vek {

namespace {

// A HEAD request gets the status and headers of the GET without its body.
void Finish(HttpResponse& w, const HttpRequest& r) {
  if (r.method == "HEAD") w.body.clear();
}

void Metrics(HttpResponse& w, const HttpRequest& r) {
  w.SetHeader("Content-Type", metrics::kExpositionContentType);
  w.body = metrics::Exposition();
  Finish(w, r);
}

void Healthz(HttpResponse& w, const HttpRequest& r) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.body = "ok\n";
  Finish(w, r);
}

void Readyz(const Readiness& readiness, HttpResponse& w, const HttpRequest& r) {
  std::string why = readiness.Reason();
  // An empty reason means ready; otherwise the text is quoted as JSON, so quotes or backslashes in
  // it cannot break the object.
  if (why.empty()) {
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.body = "ok\n";
  } else {
    w.status = 503;
    w.SetHeader("Content-Type", "application/json");
    w.body = "{\"ready\":false,\"reason\":" + json::Quote(why) + "}\n";
  }
  Finish(w, r);
}

}  // namespace

void RegisterMonitoring(Router& router, const Readiness& readiness) {
  auto ready = [&readiness](HttpResponse& w, const HttpRequest& r) { Readyz(readiness, w, r); };
  for (const char* method : {"GET", "HEAD"}) {
    router.HandleFunc(method, kMetricsPath, Metrics, Dispatch::Inline);
    router.HandleFunc(method, kHealthzPath, Healthz, Dispatch::Inline);
    router.HandleFunc(method, kReadyzPath, ready, Dispatch::Inline);
  }
}

}  // namespace vek
