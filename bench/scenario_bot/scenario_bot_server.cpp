// The scenario bot alone on a loopback port, for load drivers: serves POST
// /platform/api/call/process from a built-in scenario list (dnis "1000") and prints
// "listening on 127.0.0.1:<port>" once it accepts connections.
//
//   scenario_bot_server [--port N] [--config FILE] [--log DIR] [--seconds S]
//     --port     port to listen on (default 0: any free port)
//     --config   take the DNIS scenarios from this configuration file instead
//     --log      also write the bot's log lines (level INFO) to a daily file in DIR
//     --seconds  stop after S seconds (default 120), so a forgotten server never lingers
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "vekconf/vekconf.h"
#include "vekhttp/handler_table.h"
#include "vekhttp/scenario_bot.h"
#include "vekhttpserver/http_server.h"
#include "vekhttpserver/router.h"
#include "veklog/veklog.h"

namespace {

constexpr const char* kScenarios = R"(<ZIVAZ>
  <DNIS dnis="1000">
    <SCENARIOORDER method="START" value="start"/>
    <SCENARIOORDER method="STT" value="Hello, how can I help you?" bargeIn="Y" sttMaxTime="10"/>
    <SCENARIOORDER method="END" value="Thank you. Goodbye." bargeIn="N" apath="bye.wav"/>
  </DNIS>
</ZIVAZ>)";

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int seconds = 120;
  std::string logDir;
  std::string configFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--port"))
      port = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--log"))
      logDir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--config"))
      configFile = argv[i + 1];
    else if (!std::strcmp(argv[i], "--seconds"))
      seconds = std::atoi(argv[i + 1]);
  }
  std::signal(SIGPIPE, SIG_IGN);
  static vek::LogConfig logConf;
  if (!logDir.empty())
    vek::NewVekLog(&logConf, vek::LOG_LEVEL_INFO, vek::LOG_OUTPUT_FILE, logDir, 0);

  std::string text = kScenarios;
  if (!configFile.empty()) {
    std::ifstream in(configFile, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  auto [config, err] = vek::ParseConfig(text, "/");
  if (err) {
    std::fprintf(stderr, "scenario_bot_server: cannot read the scenarios: %s\n",
                 err.Text().c_str());
    return 1;
  }
  vek::ScenarioSession bot(vek::ScenarioBotOptions{config->ScenarioMap});
  vek::Router router;
  router.HandleFunc(
      "POST", vek::kBotProcessPath,
      [&bot](vek::HttpResponse& w, const vek::HttpRequest& r) { bot.BOTPFunc(w, r); },
      vek::Dispatch::Inline);
  vek::HttpServer server(router);
  if (vek::VekErr err = server.Listen("127.0.0.1", static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "scenario_bot_server: %s\n", err.Cause().c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", server.Port());
  std::fflush(stdout);
  std::jthread limit([&server, seconds](std::stop_token stop) {
    for (int i = 0; i < seconds * 10 && !stop.stop_requested(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server.Stop();
  });
  vek::VekErr served = server.Serve();
  limit.request_stop();
  if (served) std::fprintf(stderr, "scenario_bot_server: %s\n", served.Cause().c_str());
  return served ? 1 : 0;
}
