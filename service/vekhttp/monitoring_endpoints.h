// The operator's endpoints, GET and HEAD only (any other method gets 404, as every unknown route):
//   /metrics  the service's metrics in the Prometheus text format
//   /healthz  200 "ok" while the process serves HTTP
//   /readyz   200 "ok" when ready for calls, else 503 {"ready":false,"reason":"..."}
// They run inline on the HTTP threads (they only read atomics and /proc) and write no log line.
#pragma once

#include "vekhttp/readiness.h"
#include "vekhttpserver/router.h"

namespace vek {

inline constexpr const char* kMetricsPath = "/metrics";
inline constexpr const char* kHealthzPath = "/healthz";
inline constexpr const char* kReadyzPath = "/readyz";

// Registers the three endpoints; `readiness` must outlive the router's use.
void RegisterMonitoring(Router& router, const Readiness& readiness);

}  // namespace vek
