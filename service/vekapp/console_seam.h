// The console's own listener (CONSOLE element): the records' query API, the live events and the
// page, on an HTTP server apart from the main one, bound to loopback unless configured otherwise.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "vekapp/records_seam.h"
#include "vekconf/vekconf.h"

namespace vek {

class HttpServer;
class Router;
namespace console {
class Console;
}

class ConsoleServer {
 public:
  ~ConsoleServer();  // Stop()
  // Binds CONSOLE ip:port (port 0: a free one) and serves on a task of its own. A console that
  // cannot bind is logged; the calls go on without it.
  void Start(const ConsoleConfig& config, const RecordsRuntime& records);
  int Port() const { return port_.load(); }
  void Stop();

 private:
  std::unique_ptr<Router> router_;
  std::shared_ptr<console::Console> console_;
  std::unique_ptr<HttpServer> http_;
  std::jthread task_;
  std::atomic<int> port_{0};
};

}  // namespace vek
