// botsim: a bot platform that answers the service's process API from a script file.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "botsim.h"
#include "vekcli/vekcli.h"

namespace {

constexpr const char* kUsage =
    "Usage: botsim --script FILE [--port N] [--host ADDR] [--log FILE] [--path PATH]\n"
    "\n"
    "Answers POST PATH (default /platform/api/call/process) with the turns of the script, one\n"
    "conversation per callId, and logs every request on standard output.\n"
    "\n"
    "  --script FILE  the turns to answer with (format: see tools/botsim/README.md)\n"
    "  --port N       TCP port to listen on (default 8090; 0 picks a free one)\n"
    "  --host ADDR    address to listen on (default 127.0.0.1)\n"
    "  --log FILE     also append the log to FILE\n"
    "  --path PATH    the process API path (default /platform/api/call/process)\n"
    "  --quiet        no log on standard output\n"
    "  --check        read the script, print its turns and exit\n"
    "  --help         this text\n"
    "  --version      the version of the build\n";

constexpr vek::cli::Program kProgram{"botsim", kUsage};

int Usage(const std::string& problem) { return vek::cli::UsageError(kProgram, problem); }

}  // namespace

int main(int argc, char** argv) {
  botsim::Options options;
  options.port = 8090;
  std::string scriptFile;
  bool check = false;
  if (auto status = vek::cli::StandardOptions(argc, argv, kProgram)) return *status;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--check") {
      check = true;
      continue;
    }
    if (arg == "--quiet") {
      options.console = false;
      continue;
    }
    if (arg != "--script" && arg != "--log" && arg != "--host" && arg != "--path" &&
        arg != "--port") {
      return vek::cli::UnknownOption(kProgram, arg);
    }
    if (i + 1 >= argc) return Usage("missing value after " + std::string(arg));
    std::string value = argv[++i];
    if (arg == "--script") {
      scriptFile = value;
    } else if (arg == "--log") {
      options.logFile = value;
    } else if (arg == "--host") {
      options.host = value;
    } else if (arg == "--path") {
      if (value.empty() || value.front() != '/') return Usage("--path must start with /");
      options.path = value;
    } else if (arg == "--port") {
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        return Usage("bad port " + value);
      }
      options.port = static_cast<uint16_t>(port);
    }
  }
  if (scriptFile.empty()) return Usage("--script is required");

  std::string why;
  auto script = botsim::LoadScript(scriptFile, why);
  if (!script) {
    std::fprintf(stderr, "botsim: %s\n", why.c_str());
    return 1;
  }
  if (check) {
    for (size_t i = 0; i < script->turns.size(); ++i) {
      const auto& t = script->turns[i];
      std::printf("turn %zu (line %d): expects %s, answers %s \"%s\"\n", i + 1, t.line,
                  t.expect.c_str(), t.answer.Action.c_str(), t.answer.AnnounceMents.c_str());
    }
    std::printf("final: answers END \"%s\"\n", script->final.answer.AnnounceMents.c_str());
    return 0;
  }

  // A caller that hangs up mid-answer must not end the process; SIGINT and SIGTERM are taken
  // by sigwait below, so every thread started from here on has them blocked.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  bool serveFailed = false;
  options.onServeError = [&serveFailed](const std::string&) {
    serveFailed = true;
    kill(getpid(), SIGTERM);
  };
  botsim::BotSim bot(std::move(*script), options);
  if (auto err = bot.Start(); !err.empty()) {
    std::fprintf(stderr, "botsim: %s\n", err.c_str());
    return 1;
  }
  int sig = 0;
  sigwait(&stopSignals, &sig);
  bot.Stop();
  std::printf("botsim: stopped after %zu requests in %zu calls\n", bot.TotalRequests(),
              bot.Calls());
  return serveFailed ? 1 : 0;
}
