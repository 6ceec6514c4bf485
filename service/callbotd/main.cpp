// callbotd: the voice-bot daemon. Without arguments the home directory comes from ZIVAZ_ROOT and
// everything else from "$ZIVAZ_ROOT/config/vekbot.xml"; the options (--help) only ask about it.
#include <malloc.h>
#include <pthread.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "callbotd/command_line.h"
#include "callbotd/daemon.h"
#include "vekapp/reload.h"
#include "vekapp/vekapp.h"
#include "veklog/veklog.h"

extern char** environ;

namespace {

void StoppedLine(int signal, const char* how) {
  vek::Log().Printf(vek::LOG_LEVEL_INFO, -1, "Service Stopped - signal {}{}", strsignal(signal),
                    how);
  std::printf("Service Stopped - signal %s%s\n", strsignal(signal), how);
  std::fflush(stdout);
}

// The signal task. A peer that hangs up must never end the process; an operator's SIGTERM or
// SIGINT stops the service: new calls are refused and the calls in progress are drained. A second
// one ends the process at once. SIGHUP reopens the log and reloads what can change (reload.h).
// It ends when main has woken it with `done` set.
class SignalTask {
 public:
  explicit SignalTask(vek::ServiceStop& stop) {
    std::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);  // every thread started later inherits the mask
    thread_ = std::thread([this, &stop] { Run(stop); });
  }
  ~SignalTask() {
    done_.store(true);
    pthread_kill(thread_.native_handle(), SIGTERM);  // pending for that thread: sigwait returns
    thread_.join();
  }

  // The signal that asked for the stop, or 0.
  int Received() const { return received_.load(); }

 private:
  void Run(vek::ServiceStop& stop) {
    for (bool first = true;;) {
      int signal = 0;
      if (sigwait(&set_, &signal) != 0 || done_.load()) return;
      if (signal == SIGHUP) {
        vek::ReloadRunningService();
        continue;
      }
      if (!std::exchange(first, false)) {
        StoppedLine(signal, " - at once, calls in progress cut");
        vek::Log().Flush();
        _exit(0);
      }
      vek::MarkStopping();
      sd_notify(0, "STOPPING=1");
      // "Service Stopped" is said once the stop has completed (after the drain), by main.
      vek::Log().Printf(vek::LOG_LEVEL_INFO, -1, "Stopping: signal {} received", strsignal(signal));
      received_.store(signal);
      stop.Request();
    }
  }

  sigset_t set_;
  std::atomic<bool> done_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// glibc gives threads up to eight malloc arenas per core, and with a thousand session loops each
// arena keeps its own freed memory: resident memory then creeps up for half an hour under load.
// Two arenas hold it flat at the same CPU (bench/soak, bench/call_load). An operator's
// MALLOC_ARENA_MAX still decides.
void LimitMallocArenas() {
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return vek::RunCallbotdCommand(argc, argv, environ);
  LimitMallocArenas();  // before any thread starts
  vek::ServiceStop stop;
  SignalTask signals(stop);
  vek::ExecOptions options;
  options.stop = &stop;
  // Under systemd (Type=notify) the unit is "started" only once every listener is up; without
  // systemd (no NOTIFY_SOCKET) this does nothing.
  options.started = [](const vek::VekExec&) { sd_notify(0, "READY=1"); };
  const int status = vek::RunDaemon(environ, std::move(options));
  if (int signal = signals.Received()) StoppedLine(signal, "");  // the drain and stop are done
  return status;
}
