#include "vekmetrics/vekmetrics.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "prometheus_text.h"

namespace vek::metrics {
namespace {

using namespace std::chrono_literals;

// The whole exposition, read by the reference parser: every family has its help and type, every
// labelled counter shows each of its label values, histograms are cumulative and end in +Inf.
TEST(VekMetrics, ExpositionReadsBackThroughTheReferenceParser) {
  ServiceMetrics& m = Metrics();
  m.callsStarted.Inc(3);
  m.CallEnded(CallEnd::Transfer).Inc();
  m.botTurns.For("INIT").Inc(2);
  m.botTurns.For("SOMETHING ELSE").Inc();  // an odd method counts as "other"
  // The engine names are the recognisers' and synthesizers' to give (start-up passes them down).
  static constexpr std::string_view kRecognisers[] = {"TEST",   "GOOGLE", "GCLOUD",
                                                      "KORVIN", "ZEP",    "SPHINX"};
  static constexpr std::string_view kSynthesizers[] = {"GOOGLE", "ESPEAK", "RAXONET"};
  m.recognitions.Name(kRecognisers);
  m.recognitionSeconds.Name(kRecognisers);
  m.syntheses.Name(kSynthesizers);
  m.synthesisSeconds.Name(kSynthesizers);
  m.recognitions.For("TEST").empty.Inc();
  m.recognitionSeconds.For("TEST").Observe(5ms);  // on the first bound: in its bucket
  m.recognitionSeconds.For("TEST").Observe(300ms);
  m.recognitionSeconds.For("TEST").Observe(11s);  // beyond the last bound: +Inf only
  m.GatewayCommand(4).Inc();
  m.GatewayCommand(77).Inc();  // an unknown command number counts as "other"
  SetSessionSource([] { return SessionCounts{8, 3}; });

  vektest::Exposition e = vektest::ParseExposition(Exposition());
  ASSERT_TRUE(e.ok) << e.error;
  EXPECT_EQ(e.types["callbotd_calls_started"], "counter");  // the parser drops "_total"
  EXPECT_EQ(e.types["callbotd_recognition_duration_seconds"], "histogram");
  EXPECT_EQ(e.types["callbotd_sessions_busy"], "gauge");
  struct Case {
    const char* sample;
    double value;
  } cases[] = {
      {"callbotd_sessions", 8},
      {"callbotd_sessions_busy", 3},
      {"callbotd_calls_started_total", 3},
      {"callbotd_calls_ended_total{how=transfer}", 1},
      {"callbotd_calls_ended_total{how=bye}", 0},
      {"callbotd_bot_turns_total{method=INIT}", 2},
      {"callbotd_bot_turns_total{method=other}", 1},
      {"callbotd_recognitions_total{engine=TEST,result=empty}", 1},
      {"callbotd_recognitions_total{engine=ZEP,result=ok}", 0},
      {"callbotd_recognition_duration_seconds_bucket{engine=TEST,le=0.001}", -1},  // no such bound
      {"callbotd_recognition_duration_seconds_bucket{engine=TEST,le=0.005}", 1},
      {"callbotd_recognition_duration_seconds_bucket{engine=TEST,le=0.25}", 1},
      {"callbotd_recognition_duration_seconds_bucket{engine=TEST,le=0.5}", 2},
      {"callbotd_recognition_duration_seconds_bucket{engine=TEST,le=10}", 2},
      {"callbotd_recognition_duration_seconds_bucket{engine=TEST,le=+Inf}", 3},
      {"callbotd_recognition_duration_seconds_count{engine=TEST}", 3},
      {"callbotd_recognition_duration_seconds_sum{engine=TEST}", 11.305},
      {"callbotd_gateway_commands_total{type=DTMF}", 1},
      {"callbotd_gateway_commands_total{type=other}", 1},
      {"callbotd_build_info{version=" VEK_BUILD_VERSION "}", 1},
      {"callbotd_bot_reachable", -1},  // nothing tried yet
      {"callbotd_gateway_command_reachable", -1},
      {"callbotd_turns_dropped_total{reason=no_answer}", 0},
      {"callbotd_turns_dropped_total{reason=bot_failed}", 0},
      {"callbotd_call_signals_refused_total{reason=unknown_agent}", 0},
      {"callbotd_call_signals_refused_total{reason=stopping}", 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(e.Value(c.sample), c.value) << c.sample;
  }
  EXPECT_GE(e.Value("process_threads"), 1);
  EXPECT_GT(e.Value("process_open_fds"), 0);
  EXPECT_GT(e.Value("process_resident_memory_bytes"), 1024 * 1024);
  EXPECT_GT(e.Value("process_start_time_seconds"), 1.6e9);
  EXPECT_GE(e.Value("process_cpu_seconds_total"), 0);
  SetSessionSource(nullptr);
}

// The Grafana dashboard shipped in packaging/ asks only for metrics the daemon writes.
TEST(VekMetrics, TheDashboardNamesOnlyMetricsThatExist) {
  std::ifstream in(VEK_SOURCE_DIR "/packaging/grafana-dashboard.json");
  ASSERT_TRUE(in);
  std::stringstream dashboard;
  dashboard << in.rdbuf();
  const std::string exposition = Exposition();
  // Every "callbotd_..." or "process_..." name in the file (lower case and underscores).
  std::set<std::string> asked;
  const std::string text = dashboard.str();
  for (std::string_view prefix : {"callbotd_", "process_"}) {
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      if (at > 0 && (std::islower(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_'))
        continue;  // inside a longer name
      size_t end = at + prefix.size();
      while (end < text.size() &&
             (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '_'))
        ++end;
      std::string metric = text.substr(at, end - at);
      if (metric.ends_with("_bucket")) metric.resize(metric.size() - 7);
      asked.insert(metric);
    }
  }
  EXPECT_GT(asked.size(), 10u);
  for (const auto& metric : asked) {
    EXPECT_NE(exposition.find("# TYPE " + metric + " "), std::string::npos) << metric;
  }
}

// A reachability gauge says what the last attempt found.
TEST(VekMetrics, ReachabilityIsTheLastAttempt) {
  Reachability r;
  EXPECT_EQ(r.state.Value(), -1);
  EXPECT_FALSE(r.Unreachable());  // not known yet is not a failure
  r.Record(false);
  EXPECT_TRUE(r.Unreachable());
  r.Record(true);
  EXPECT_EQ(r.state.Value(), 1);
}

// Counters and histograms updated from many tasks at once lose nothing.
TEST(VekMetrics, ConcurrentUpdatesAreAllCounted) {
  Histogram h;
  Counter c;
  std::vector<std::jthread> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        c.Inc();
        h.Observe(std::chrono::milliseconds(i % 20));
      }
    });
  }
  tasks.clear();
  EXPECT_EQ(c.Value(), 80000u);
  EXPECT_EQ(h.Count(), 80000u);
  uint64_t inBuckets = 0;
  for (size_t i = 0; i <= kBucketBounds.size(); ++i) inBuckets += h.BucketCount(i);
  EXPECT_EQ(inBuckets, 80000u);
}

}  // namespace
}  // namespace vek::metrics
