// The application object: runs the session pool and the HTTP server until the listener fails.
#pragma once

#include <memory>

#include "router.h"
#include "vekconf.h"
#include "vekerror.h"
#include "veksvc.h"

namespace vek {

class VekExec {
 public:
  VekService* service = nullptr;
  VekConfig* config = nullptr;
  std::unique_ptr<Router> httpsrv;

  // Redirects standard error to the "track" file, starts the sessions and the HTTP task, then
  // waits. Returns nullptr only when the exit flag is already raised; otherwise returns
  // VEKERRAPPHTTP (with the listener's error as its cause) when the HTTP listener fails. With HTTP
  // disabled it waits for the life of the process.
  VekErr Execute();
};

// A new application object bound to the service status and `conf`, with an empty router.
std::unique_ptr<VekExec> Init(VekConfig* conf);

// The first step of stopping: GET /readyz answers 503 from now on, so that balancers send no more
// calls while the listeners still run.
void MarkStopping();

// "track" + local time as YYYYMMDD_HHMMSS + ".log": the file that receives standard error.
std::string TrackFileName(std::time_t now);

}  // namespace vek
