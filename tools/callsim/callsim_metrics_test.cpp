// The daemon's metrics against what the peers saw: 64 simultaneous calls from the gateway
// simulator through the session pool, the call intake, the TEST recogniser and the ESPEAK
// synthesizer to botsim, with /metrics scraped all the while. The counts scraped afterwards must
// be the calls, turns, commands and utterances that callsim and botsim counted.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "botsim.h"
#include "eventually.h"
#include "prometheus_text.h"
#include "refusing_port.h"
#include "script.h"
#include "simulator.h"
#include "vekconf/vekconf.h"
#include "vekhttp/monitoring_endpoints.h"
#include "vekhttpclient/vekhttpclient.h"
#include "vekhttpserver/http_server.h"
#include "vekhttpserver/router.h"
#include "vekintake/vekintake.h"
#include "vekmetrics/vekmetrics.h"
#include "veksessionmanager/veksessionmanager.h"
#include "veksvc/veksvc.h"

namespace callsim {
namespace {

using namespace std::chrono_literals;

// The same number sets the daemon's channels, the agents and the calls. The simulator runs one
// call per agent at a time, so 64 calls over 64 agents can all be up together; with fewer agents
// some calls would have to wait their turn.
constexpr int kCalls = 64;

// A call asks the bot three times: INIT, then STT with the speech, then DTMF with the digits,
// whose END answer closes it. The expected counts rest on this shape, so another turn here changes
// the divisor 3 and the request total below.
constexpr const char* kScript =
    "INIT STT bargeIn=N | Hello, how can I help?\n"
    "STT DTMF maxDigit=0 | Please enter your number.\n"
    "DTMF END | Goodbye.\n"
    "@final | This call has already ended.\n";

// Walks the global session pool afresh on each call instead of keeping a tally. The pool must
// exist for as long as this is installed as the session source, so the teardown removes it before
// the manager is destroyed.
vek::metrics::SessionCounts CountSessions() {
  vek::metrics::SessionCounts counts;
  for (const vek::VekSession* s : *vek::GetSessions()) {
    ++counts.configured;
    counts.busy += s->IsInCall() ? 1 : 0;
  }
  return counts;
}

TEST(CallsimMetrics, ScrapedCountsMatchWhatThePeersSaw) {
  std::string why;
  auto script = botsim::ParseScript(kScript, why);
  ASSERT_TRUE(script) << why;
  botsim::Options botOptions;
  botOptions.console = false;
  botsim::BotSim bot(*script, botOptions);
  ASSERT_EQ(bot.Start(), "");

  vektest::ReservedPort commandPort;
  std::string agents;
  std::string agentList;
  for (int i = 0; i < kCalls; ++i) {
    agents += "<AGENT name=\"agent" + std::to_string(i) +
              "\" action=\"voicegateway\"><BOT ip=\"127.0.0.1\" port=\"" +
              std::to_string(bot.Port()) + "\" url1=\"/info\" url2=\"" + botsim::kDefaultPath +
              "\"/></AGENT>";
    // Builds "agent0,agent1,agent2": the first name goes without a comma.
    agentList += (i ? ",agent" : "agent") + std::to_string(i);
  }
  // All calls speak the same few texts, yet the table below expects as many syntheses as commands.
  // That holds only if a repeated text is synthesised anew, hence cache="0".
  std::string text = "<ZIVAZ><SERVER channels=\"" + std::to_string(kCalls) +
                     "\"/><VOICESAVE><SAVEYN>N</SAVEYN></VOICESAVE>"
                     "<STT name=\"TEST\"/><TTS name=\"ESPEAK\" voice=\"en\" cache=\"0\"/>"
                     "<VGWCOMMAND ip=\"127.0.0.1\" port=\"" +
                     std::to_string(commandPort.port) + "\"/>" + agents + "</ZIVAZ>";
  auto [config, err] = vek::ParseConfig(text, std::filesystem::temp_directory_path().string());
  ASSERT_EQ(err, nullptr);
  config->Server.CSConfig.IP = "127.0.0.1";
  config->Server.VoiceConfig.IP = "127.0.0.1";
  // After release() the global pointer alone holds the configuration. Nothing in this test deletes
  // it, so it outlasts the manager and the intake, which are both built from it.
  vek::gVekConfig = config.release();
  vek::GetServiceStatus()->SetVekConfig(vek::gVekConfig);
  // The pool is made once per process; its manager is the test's (the intake, made after it, is
  // ended first).
  auto manager = vek::NewSessionManager(*vek::gVekConfig);
  manager->Load();
  vek::IntakeOptions intakeOptions;
  intakeOptions.zeroPortPicksFree = true;
  auto intake = vek::StartCallIntake(vek::gVekConfig->Server, manager->Sessions(), intakeOptions);
  ASSERT_EQ(intake->Error(), nullptr);

  // The daemon's HTTP side, scraped without pause while the calls run.
  vek::metrics::SetSessionSource(CountSessions);
  vek::Readiness readiness;
  vek::Router router;
  vek::RegisterMonitoring(router, readiness);
  vek::HttpServer http(router);
  // Port 0 lets the system choose a free port. Listening comes before the URL is built, because
  // Port() is needed for it, and before the serving thread starts.
  ASSERT_EQ(http.Listen("127.0.0.1", 0), nullptr);
  const std::string metricsUrl =
      "http://127.0.0.1:" + std::to_string(http.Port()) + vek::kMetricsPath;
  auto client = vek::NewVekHttpClient("GET", metricsUrl, "");
  // A failed request and a status other than 200 both come back as an empty string, which the
  // scraper thread counts as a failed scrape.
  auto scrape = [&]() -> std::string {
    auto [answer, scrapeErr] = client->Get(metricsUrl);
    return answer && answer->StatusCode == 200 ? answer->Body : std::string();
  };
  std::atomic<bool> calling{true};
  std::atomic<int> scrapes{0};
  std::atomic<int> failedScrapes{0};
  // Whichever way the test leaves (an ASSERT returns early), the scraper and the server stop and
  // their threads are joined, then the intake and the pool stop before they go.
  std::thread serving;
  std::thread scraper;
  // Declared after the objects its function refers to, it is destroyed before them. It also exists
  // before either thread starts, so an early return cannot destroy a thread that is still
  // joinable, which would terminate the process.
  struct Teardown {
    std::function<void()> run;
    ~Teardown() { run(); }
  } teardown{[&] {
    calling = false;
    // Not joinable when the test left before starting the scraper, or when the test body has
    // already joined it.
    if (scraper.joinable()) scraper.join();
    // The serving thread sits in Serve(), so the server is told to stop before the join; the other
    // way round the join would wait on a server still running.
    http.Stop();
    if (serving.joinable()) serving.join();
    intake->Stop();
    manager->Stop();
    // The pool goes with the test: the calls' voice tasks, which work on it, must be over first.
    EXPECT_TRUE(vektest::Eventually([&] { return manager->RunningVoiceTasks() == 0; }));
    vek::metrics::SetSessionSource(nullptr);
  }};
  serving = std::thread([&] { EXPECT_EQ(http.Serve(), nullptr); });
  scraper = std::thread([&] {
    while (calling.load()) {
      (scrape().empty() ? failedScrapes : scrapes).fetch_add(1);
    }
  });

  std::vector<std::string> args = {"--cs-port",
                                   std::to_string(intake->CallSignalPort()),
                                   "--voice-port",
                                   std::to_string(intake->VoicePort()),
                                   "--cmd-port",
                                   std::to_string(commandPort.port),
                                   "--fast",
                                   "--dtmf",
                                   "1234#",
                                   "--timeout",
                                   "120",
                                   "--agents",
                                   agentList,
                                   "--calls",
                                   std::to_string(kCalls)};
  ParseResult parsed = ParseArgs(args);
  ASSERT_EQ(parsed.error, "");
  std::ostringstream printed;
  Simulator sim(parsed.options, printed);
  std::string prepareError;
  ASSERT_TRUE(sim.Prepare(&prepareError)) << prepareError;
  Summary seen = sim.Run();
  // One failed call would shift many of the counts compared below, so the test stops here and
  // shows the simulator's output instead of a row of mismatches.
  ASSERT_EQ(seen.ok, kCalls) << printed.str();

  // The sessions take the gateway's end signals after the simulator has hung up: wait for them.
  vektest::Exposition e;
  // A scrape that does not parse ends the wait at once, and the assertion after it gives the
  // reason. On a timeout `e` keeps the last scrape, and the table below then names the samples
  // that differ.
  vektest::Eventually(
      [&] {
        e = vektest::ParseExposition(scrape());
        return !e.ok || (e.Value("callbotd_sessions_busy") == 0 &&
                         e.Value("callbotd_calls_ended_total{how=bye}") == kCalls);
      },
      30s);
  ASSERT_TRUE(e.ok) << e.error;
  // The scraper is joined before its two counters are read, so both are final and a scrape still
  // under way is counted.
  calling = false;
  scraper.join();
  EXPECT_GT(scrapes.load(), 0);
  EXPECT_EQ(failedScrapes.load(), 0);

  const double calls = kCalls;
  // Each sample is a metric name with its labels written without quotes, the form e.Value() looks
  // up. The expected numbers come from the bot's and the simulator's own tallies or follow from
  // kCalls; being small whole numbers, they compare exactly as doubles.
  struct Case {
    std::string sample;
    double expected;
  } cases[] = {
      {"callbotd_sessions", calls},
      {"callbotd_sessions_busy", 0},
      {"callbotd_calls_started_total", calls},
      {"callbotd_calls_ended_total{how=bye}", calls},
      {"callbotd_calls_ended_total{how=gateway_end}", 0},
      {"callbotd_bot_turns_total{method=INIT}", static_cast<double>(bot.TotalRequests()) / 3},
      {"callbotd_bot_turns_total{method=STT}", static_cast<double>(seen.speechTurns)},
      {"callbotd_bot_turns_total{method=DTMF}", static_cast<double>(seen.digitTurns)},
      {"callbotd_bot_answers_total{action=STT}", calls},
      {"callbotd_bot_answers_total{action=DTMF}", calls},
      {"callbotd_bot_answers_total{action=END}", calls},
      {"callbotd_bot_failures_total{cause=connect}", 0},
      {"callbotd_bot_request_duration_seconds_count", static_cast<double>(bot.TotalRequests())},
      {"callbotd_gateway_commands_total{type=TTS}", static_cast<double>(seen.commands[0])},
      {"callbotd_gateway_commands_total{type=DTMF}", static_cast<double>(seen.commands[4])},
      {"callbotd_gateway_commands_total{type=BYE}", static_cast<double>(seen.commands[2])},
      {"callbotd_gateway_command_failures_total{type=TTS}", 0},
      {"callbotd_utterances_total", static_cast<double>(seen.speechTurns)},
      {"callbotd_recognitions_total{engine=TEST,result=ok}", static_cast<double>(seen.speechTurns)},
      {"callbotd_syntheses_total{engine=ESPEAK,result=ok}", static_cast<double>(seen.Commands())},
      {"callbotd_synthesis_duration_seconds_count{engine=ESPEAK}",
       static_cast<double>(seen.Commands())},
      {"callbotd_response_latency_seconds_count", static_cast<double>(seen.latencyMs.size())},
  };
  for (const auto& c : cases) EXPECT_EQ(e.Value(c.sample), c.expected) << c.sample;
  // INIT, STT and DTMF make 3 * 64 = 192 requests. This also backs the INIT row above, where 192 /
  // 3 must give the 64 calls.
  EXPECT_EQ(bot.TotalRequests(), static_cast<size_t>(3 * kCalls));
  EXPECT_GT(e.Value("callbotd_voice_packets_total{direction=rx}"), 0);
  // Ties two counters of one scrape together, so it holds however many packets the calls sent: 10
  // packets must show as 3400 bytes.
  EXPECT_EQ(e.Value("callbotd_voice_bytes_total{direction=rx}"),
            340 * e.Value("callbotd_voice_packets_total{direction=rx}"));
}

}  // namespace
}  // namespace callsim
