// botsim: a bot platform that answers the service's process API from a script file.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "botsim.h"
#include "vekcli/option_parser.h"
#include "vekcli/stop_signals.h"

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

// Fills the options, loads the script, then runs the bot until a stop signal arrives. The exit
// status is 1 when the script cannot be loaded, the bot cannot start or serving fails later, and 0
// after --check or an ordinary stop.
int main(int argc, char** argv) {
  botsim::Options options;
  // Set before parsing, so it holds unless --port replaces it.
  options.port = 8090;
  std::string scriptFile;
  bool check = false;
  vek::cli::OptionParser parser;
  parser.Flag("--check", &check)
      .Flag("--quiet", [&options] { options.console = false; })
      .Text("--script", &scriptFile)
      .Text("--log", &options.logFile)
      .Text("--host", &options.host)
      .Value("--path",
             [&options](const std::string& value) {
               // The empty test has to come first, because front() on an empty string is
               // undefined.
               if (value.empty() || value.front() != '/')
                 return std::string("--path must start with /");
               options.path = value;
               return std::string();
             })
      .Integer("--port", &options.port, 0, 65535);
  // A result here ends the program with that status.
  if (auto status = vek::cli::ParseCommandLine(argc, argv, kProgram, parser)) return *status;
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

  vek::cli::StopSignals stop;  // before the bot's threads start

  bool serveFailed = false;
  // A serving failure becomes a SIGTERM to this same process, so the main thread leaves
  // stop.Wait() the way it does for an outside stop, and serveFailed tells the two apart for the
  // exit status. The lambda holds a reference, so serveFailed is declared before the bot and
  // outlives it.
  options.onServeError = [&serveFailed](const std::string&) {
    serveFailed = true;
    kill(getpid(), SIGTERM);
  };
  botsim::BotSim bot(std::move(*script), options);
  if (auto err = bot.Start(); !err.empty()) {
    std::fprintf(stderr, "botsim: %s\n", err.c_str());
    return 1;
  }
  stop.Wait();
  bot.Stop();
  std::printf("botsim: stopped after %zu requests in %zu calls\n", bot.TotalRequests(),
              bot.Calls());
  return serveFailed ? 1 : 0;
}
