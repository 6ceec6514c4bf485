// The application object: runs the session pool, the call intake and the HTTP server until a stop
// is asked or the HTTP listener fails, then stops and joins all of them, so that the service can
// end by returning from main.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "vekapp/service_stop.h"
#include "vekconf/vekconf.h"
#include "vekerror/vekerror.h"
#include "vekhttpserver/router.h"
#include "veksvc/veksvc.h"

namespace vek {

class CallIntake;
class ConsoleServer;
class HttpServer;
struct RecordsRuntime;
class ServiceHandlers;
class SessionManager;
class VekExec;

struct ExecOptions {
  // Where a stop is asked (the signal thread, or a test). None: Execute runs until the HTTP
  // listener fails.
  ServiceStop* stop = nullptr;
  // Port 0 for the gateway listeners binds a free port instead of meaning "no listener" (tests
  // that run the service in-process; HTTP port 0 always binds a free port).
  bool zeroPortPicksFree = false;
  // Standard error goes to the "track" file in the working directory.
  bool redirectStandardError = true;
  // Called on Execute's thread once the sessions, the intake and the HTTP server serve.
  std::function<void(const VekExec&)> started;
};

class VekExec {
 public:
  VekExec();
  ~VekExec();  // after Execute has returned
  VekExec(const VekExec&) = delete;
  VekExec& operator=(const VekExec&) = delete;

  VekService* service = nullptr;
  VekConfig* config = nullptr;
  std::unique_ptr<Router> httpsrv;
  ExecOptions options;

  // Redirects standard error to the "track" file, starts the sessions, the intake and the HTTP
  // task, then waits for the stop. On an operator's stop: GET /readyz answers 503 "stopping",
  // call starts are refused, the calls in progress get up to SERVER drain seconds to end, each
  // one left is hung up (a bye to the gateway), then everything is stopped and joined and nullptr
  // is returned. When the HTTP listener fails, everything is stopped the same way (without the
  // drain) and VEKERRAPPHTTP is returned with the listener's error as its cause. When a gateway
  // listener (call signals, voice) cannot be bound, the service stops before serving and its
  // error (VEKERRNETListenError with the cause) is returned. Returns nullptr at once when the
  // exit flag is already raised.
  VekErr Execute();

  // SIGHUP (reload.h): applies `fresh` where it can change without dropping a call and logs the
  // rest as taking effect after a restart.
  void Reload(const VekConfig& fresh);

  // The ports actually bound (0 for a listener that is not running); set before `started`.
  int HttpPort() const { return httpPort_.load(); }
  int CallSignalPort() const { return csPort_.load(); }
  int VoicePort() const { return voicePort_.load(); }
  int ConsolePort() const;

 private:
  void StartHttp(ServiceStop& stop);
  // Waits up to the drain time for the calls in progress to end.
  void Drain();
  // Stops the sessions, hangs up the calls still in progress, stops the intake and the HTTP
  // server, and releases them.
  void StopAll();

  std::unique_ptr<RecordsRuntime> records_;  // none without RECORDS or CONSOLE
  std::unique_ptr<ConsoleServer> console_;   // none without CONSOLE
  std::unique_ptr<SessionManager> manager_;
  std::unique_ptr<CallIntake> intake_;
  std::unique_ptr<ServiceHandlers> handlers_;
  std::unique_ptr<HttpServer> http_;
  std::jthread httpTask_;
  std::atomic<int> httpPort_{0};
  std::atomic<int> csPort_{0};
  std::atomic<int> voicePort_{0};
};

// A new application object bound to the service status and `conf`, with an empty router.
std::unique_ptr<VekExec> Init(VekConfig* conf, ExecOptions options = {});

// The first step of stopping: GET /readyz answers 503 from now on, so that balancers send no more
// calls while the listeners still run.
void MarkStopping();

// "track" + local time as YYYYMMDD_HHMMSS + ".log": the file that receives standard error.
std::string TrackFileName(std::time_t now);

}  // namespace vek
