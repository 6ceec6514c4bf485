// GET /metrics: the Prometheus text exposition format, version 0.0.4. Each family is a HELP line,
// a TYPE line and its samples; label values here are fixed texts of our own (no escaping needed
// beyond what they contain, which is none).
#include <fmt/format.h>

#include <mutex>

#include "vekcli/vekcli.h"
#include "vekmetrics/process_stats.h"
#include "vekmetrics/vekmetrics.h"

namespace vek::metrics {

namespace {

std::mutex sourceMu;  // guards sessionSource (set once, read at each scrape)
// Empty until SetSessionSource is called; until then Calls reports a default SessionCounts.
std::function<SessionCounts()> sessionSource;

// Opens a family. It has to be written once per name and ahead of that name's samples, because the
// format allows a single TYPE line for a metric and wants it first.
void Head(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// A sample value as Prometheus writes it: integers without a fraction, others in full precision.
std::string Number(double v) { return fmt::format("{}", v); }

// Appends one sample line. The labels arrive already rendered, as key="value" pairs joined by
// commas and without the braces.
void Sample(std::string& out, std::string_view name, std::string_view labels, double value) {
  if (labels.empty()) {
    fmt::format_to(std::back_inserter(out), "{} {}\n", name, Number(value));
  } else {
    // Doubled braces are literal ones in a format string, so name a, labels how="bye" and value 3
    // come out as a{how="bye"} 3.
    fmt::format_to(std::back_inserter(out), "{}{{{}}} {}\n", name, labels, Number(value));
  }
}

// Writes a complete family with one unlabelled sample. Values pass through double, so an integer
// count is exact up to 2^53 and rounded beyond that.
void Single(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            double value) {
  Head(out, name, type, help);
  Sample(out, name, "", value);
}

// Renders one pair, such as how="bye". Several pairs are joined by the caller with a comma.
std::string Label(std::string_view key, std::string_view value) {
  return fmt::format("{}=\"{}\"", key, value);
}

// Writes one sample per label value, zeros included, so every series exists from the first scrape.
// Size() counts the listed values plus one, which makes "other" the last sample.
template <size_t N>
void CounterFamily(std::string& out, std::string_view name, std::string_view help,
                   std::string_view key, const ByLabel<Counter, N>& family) {
  Head(out, name, "counter", help);
  for (size_t i = 0; i < family.Size(); ++i) {
    Sample(out, name, Label(key, family.Label(i)), static_cast<double>(family.At(i).Value()));
  }
}

// One histogram's samples: cumulative buckets, then the sum and the count (the count is the +Inf
// bucket as read here, so the two always agree within one scrape).
void HistogramSamples(std::string& out, std::string_view name, std::string_view labels,
                      const Histogram& h) {
  // The trailing comma separates the caller's labels from le: engine="x" gives
  // {engine="x",le="0.005"}, while no labels give just {le="0.005"}.
  const std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
  uint64_t cumulative = 0;
  // Goes one step past the bounds to reach the bucket for everything above the last one: 11
  // bounds, 12 buckets.
  for (size_t i = 0; i <= kBucketBounds.size(); ++i) {
    // The histogram keeps each observation in one bucket, but le means "at or below", so the
    // counts are added up on the way: buckets of 2, 0 and 5 are written as 2, 2 and 7.
    cumulative += h.BucketCount(i);
    std::string le = i < kBucketBounds.size() ? Number(kBucketBounds[i]) : "+Inf";
    fmt::format_to(std::back_inserter(out), "{}_bucket{{{}le=\"{}\"}} {}\n", name, prefix, le,
                   cumulative);
  }
  // Read after the buckets and without a lock, so an observation made during the scrape may show
  // in the sum and not in the buckets, or the other way round.
  Sample(out, std::string(name) + "_sum", labels, h.SumSeconds());
  Sample(out, std::string(name) + "_count", labels, static_cast<double>(cumulative));
}

void SingleHistogram(std::string& out, std::string_view name, std::string_view help,
                     const Histogram& h) {
  Head(out, name, "histogram", help);
  HistogramSamples(out, name, "", h);
}

// Templated on the whole family type, since all it needs is Size, Label and At, which ByLabel and
// ByName both offer. The label values share one Head, being samples of the same metric.
template <class Family>
void HistogramFamily(std::string& out, std::string_view name, std::string_view help,
                     std::string_view key, const Family& family) {
  Head(out, name, "histogram", help);
  for (size_t i = 0; i < family.Size(); ++i) {
    HistogramSamples(out, name, Label(key, family.Label(i)), family.At(i));
  }
}

// Writes the call metrics. The two session gauges are asked of the registered source at each
// scrape; the rest are read from the counters in m.
void Calls(std::string& out, ServiceMetrics& m) {
  SessionCounts sessions;
  {
    // The source runs with sourceMu held, so it must not call SetSessionSource or Exposition,
    // which would lock the same mutex again. Scrapes at the same moment take turns here, and the
    // lock is dropped before any text is formatted.
    std::lock_guard lock(sourceMu);
    if (sessionSource) sessions = sessionSource();
  }
  // Both gauges come from the one result taken above, so configured and busy belong to the same
  // call of the source.
  Single(out, "callbotd_sessions", "gauge", "Call sessions configured (one per channel).",
         static_cast<double>(sessions.configured));
  Single(out, "callbotd_sessions_busy", "gauge", "Call sessions in a call now.",
         static_cast<double>(sessions.busy));
  Single(out, "callbotd_calls_started_total", "counter", "Calls started by the gateway.",
         static_cast<double>(m.callsStarted.Value()));
  // The samples take their label values from m.callsEnded, while the help text repeats them by
  // hand; a value added there needs its words here too.
  CounterFamily(
      out, "callbotd_calls_ended_total",
      "Calls ended, by how: bye (the bot's END or the service's own hang-up), transfer "
      "(the bot's TRANSFER), gateway_end (the gateway's end signal), expiry (idle limit), "
      "superseded (a new call start for the same agent).",
      "how", m.callsEnded);
}

void Bot(std::string& out, ServiceMetrics& m) {
  CounterFamily(out, "callbotd_bot_turns_total", "Requests sent to the bot, by method.", "method",
                m.botTurns);
  CounterFamily(out, "callbotd_bot_answers_total", "Bot answers acted on, by action.", "action",
                m.botAnswers);
  CounterFamily(out, "callbotd_bot_failures_total",
                "Bot requests that failed, by cause: connect, timeout, transfer, decode, prepare.",
                "cause", m.botFailures);
  SingleHistogram(out, "callbotd_bot_request_duration_seconds",
                  "Time of one request to the bot, sent to answer read.", m.botSeconds);
  // The -1 lasts until the first request, so an alert on an unreachable bot should test for 0 and
  // not for less than 1, which would also match a freshly started service.
  Single(out, "callbotd_bot_reachable", "gauge",
         "Whether the last request to the bot got an answer: 1 yes, 0 no, -1 none sent yet.",
         static_cast<double>(m.botReachable.state.Value()));
  CounterFamily(out, "callbotd_turns_dropped_total",
                "Caller turns no bot answer followed: no_answer (no answer to continue from), "
                "bot_failed (the bot turn failed and no BOTFAIL ends the call).",
                "reason", m.turnsDropped);
}

// Writes the recognition and synthesis metrics. The two result counters carry two labels per
// sample, which CounterFamily with its single key can't write, so their loops are spelled out
// here.
void Speech(std::string& out, ServiceMetrics& m) {
  // Stands outside both loops because every engine and result pair is a sample of this one family.
  Head(out, "callbotd_recognitions_total", "counter",
       "Utterances recognised, by engine and result (ok, empty, fail).");
  for (size_t i = 0; i < m.recognitions.Size(); ++i) {
    const auto& r = m.recognitions.At(i);
    std::string engine = Label("engine", m.recognitions.Label(i));
    // Only the first entry names std::pair: the list's element type is deduced from it and the
    // others convert to it. The pairs hold pointers, so each counter is read in place.
    for (auto [result, counter] :
         {std::pair{"ok", &r.ok}, {"empty", &r.empty}, {"fail", &r.fail}}) {
      // Joins the two labels into one text, for example engine="x",result="ok".
      Sample(out, "callbotd_recognitions_total", engine + "," + Label("result", result),
             static_cast<double>(counter->Value()));
    }
  }
  HistogramFamily(out, "callbotd_recognition_duration_seconds",
                  "Time of one recognition, by engine.", "engine", m.recognitionSeconds);
  Head(out, "callbotd_syntheses_total", "counter",
       "Announcements synthesized, by engine and result (ok, fail).");
  for (size_t i = 0; i < m.syntheses.Size(); ++i) {
    const auto& r = m.syntheses.At(i);
    std::string engine = Label("engine", m.syntheses.Label(i));
    // Expands like the recognitions above, with two results in place of three.
    for (auto [result, counter] : {std::pair{"ok", &r.ok}, {"fail", &r.fail}}) {
      Sample(out, "callbotd_syntheses_total", engine + "," + Label("result", result),
             static_cast<double>(counter->Value()));
    }
  }
  HistogramFamily(out, "callbotd_synthesis_duration_seconds", "Time of one synthesis, by engine.",
                  "engine", m.synthesisSeconds);
  // The hit ratio is hits over hits plus misses: 30 hits and 10 misses make 0.75. Neither counter
  // gives it alone.
  Single(out, "callbotd_synthesis_cache_hits_total", "counter",
         "Announcements served from the synthesis cache.",
         static_cast<double>(m.synthesisCacheHits.Value()));
  Single(out, "callbotd_synthesis_cache_misses_total", "counter",
         "Announcements the synthesis cache did not hold.",
         static_cast<double>(m.synthesisCacheMisses.Value()));
  Single(out, "callbotd_synthesis_cache_bytes", "gauge", "Audio bytes held by the synthesis cache.",
         static_cast<double>(m.synthesisCacheBytes.Value()));
  SingleHistogram(out, "callbotd_response_latency_seconds",
                  "The caller's end of speech (or last digit) to the first byte of the next "
                  "gateway command.",
                  m.responseSeconds);
}

void Gateway(std::string& out, ServiceMetrics& m) {
  // Packets and bytes use the same direction label, so a query can divide one by the other to get
  // the mean packet size for each direction.
  CounterFamily(out, "callbotd_voice_packets_total",
                "Voice packets received from the gateway, by direction (rx: the caller).",
                "direction", m.voicePackets);
  CounterFamily(out, "callbotd_voice_bytes_total",
                "Voice bytes received from the gateway, by direction (rx: the caller).",
                "direction", m.voiceBytes);
  Single(out, "callbotd_utterances_total", "counter",
         "Utterances cut by the end-of-speech detector.",
         static_cast<double>(m.utterances.Value()));
  CounterFamily(out, "callbotd_utterances_ended_total",
                "Caller turns ended with a LISTEN element, by cause (silence, max_speech, "
                "no_input, full_buffer).",
                "cause", m.utterancesEnded);
  Single(out, "callbotd_bargeins_total", "counter",
         "Barge-ins sent: the caller spoke over an announcement that allowed it.",
         static_cast<double>(m.bargeIns.Value()));
  // Not the same span as callbotd_response_latency_seconds: this one ends at the bot request, that
  // one at the first byte of the next gateway command.
  SingleHistogram(out, "callbotd_caller_wait_seconds",
                  "The caller's true end of speech (its last speech frame) to the bot request.",
                  m.callerWaitSeconds);
  CounterFamily(out, "callbotd_gateway_commands_total", "Commands sent to the gateway, by type.",
                "type", m.gatewayCommands);
  CounterFamily(out, "callbotd_gateway_command_failures_total",
                "Commands that could not be sent to the gateway, by type.", "type",
                m.gatewayCommandFailures);
  CounterFamily(out, "callbotd_gateway_connections_refused_total",
                "Gateway connections refused at the listener's cap (maxconn), by listener.",
                "listener", m.gatewayConnectionsRefused);
  Single(out, "callbotd_callsignal_silent_links_cut_total", "counter",
         "Call-signal connections that never sent a valid record, closed at the cap to make room "
         "for a new one.",
         static_cast<double>(m.callSignalSilentLinksCut.Value()));
  Single(out, "callbotd_dtmf_dropped_total", "counter",
         "DTMF records dropped because the session's share of event slots was taken.",
         static_cast<double>(m.digitsDropped.Value()));
  Single(out, "callbotd_http_connections_refused_total", "counter",
         "HTTP connections refused at the HTTP listener's connection cap.",
         static_cast<double>(m.httpConnectionsRefused.Value()));
  CounterFamily(out, "callbotd_call_signals_refused_total",
                "Call signals refused: for an agent no session serves (unknown_agent), or a call "
                "start while the service stops (stopping).",
                "reason", m.callSignalsRefused);
  // Like callbotd_bot_reachable, -1 means nothing has been tried yet and must not be read as a
  // failure.
  Single(out, "callbotd_gateway_command_reachable", "gauge",
         "Whether the last command connection to the gateway opened: 1 yes, 0 no, -1 none yet.",
         static_cast<double>(m.gatewayCommandReachable.state.Value()));
}

// Besides the agent-assist messages and connections, this also writes the counters of log lines
// and of database records.
void Assist(std::string& out, ServiceMetrics& m) {
  Single(out, "callbotd_agent_assist_messages_sent_total", "counter",
         "Messages sent to the agent-assist server.",
         static_cast<double>(m.assistMessagesSent.Value()));
  Single(out, "callbotd_agent_assist_messages_failed_total", "counter",
         "Messages to the agent-assist server that could not be sent.",
         static_cast<double>(m.assistMessagesFailed.Value()));
  Single(out, "callbotd_agent_assist_connections_opened_total", "counter",
         "Connections opened to the agent-assist server.",
         static_cast<double>(m.assistConnectionsOpened.Value()));
  // A gauge, as it falls when connections close. Read with the counter above it shows reconnects:
  // the counter climbs while this stays level.
  Single(out, "callbotd_agent_assist_connections", "gauge",
         "Connections to the agent-assist server open now.",
         static_cast<double>(m.assistConnectionsOpen.Value()));
  Single(out, "callbotd_log_lines_dropped_total", "counter",
         "Log lines not written: the log's disk below its free-space limit, no log file open (the "
         "day's file full), or a failed write.",
         static_cast<double>(m.logLinesDropped.Value()));
  Single(out, "callbotd_records_written_total", "counter",
         "Call and turn records written to the records' database.",
         static_cast<double>(m.recordsWritten.Value()));
  Single(out, "callbotd_records_dropped_total", "counter",
         "Call and turn records dropped: the queue was full while the database was slow or down.",
         static_cast<double>(m.recordsDropped.Value()));
}

// Writes the figures of the process itself. A figure that ReadProcessStats leaves unset drops its
// whole family, HELP and TYPE lines included, so that a missing reading is not taken for a real 0.
void Process(std::string& out) {
  ProcessStats s = ReadProcessStats();
  // These names have no callbotd_ prefix because they are the standard ones of Prometheus client
  // libraries, which common dashboards look for.
  if (s.cpuSeconds)
    Single(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent.",
           *s.cpuSeconds);
  if (s.residentBytes)
    Single(out, "process_resident_memory_bytes", "gauge", "Resident memory size.",
           static_cast<double>(*s.residentBytes));
  if (s.virtualBytes)
    Single(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size.",
           static_cast<double>(*s.virtualBytes));
  if (s.openFds)
    Single(out, "process_open_fds", "gauge", "Open file descriptors.",
           static_cast<double>(*s.openFds));
  if (s.maxFds)
    Single(out, "process_max_fds", "gauge", "Limit of open file descriptors.",
           static_cast<double>(*s.maxFds));
  if (s.threads)
    Single(out, "process_threads", "gauge", "Threads of the process.",
           static_cast<double>(*s.threads));
  // Fixed while the process lives, so a change between scrapes marks a restart, after which the
  // counters begin again from zero.
  if (s.startTimeSeconds)
    Single(out, "process_start_time_seconds", "gauge",
           "Start time of the process since the Unix epoch.", *s.startTimeSeconds);
}

}  // namespace

// The first call builds the set, and the language makes other first calls wait for that one
// construction. Later calls return the same object.
ServiceMetrics& Metrics() {
  static ServiceMetrics* all =
      new ServiceMetrics();  // lives for the process: tasks may outlive main
  return *all;
}

// Waits for a scrape that is inside the old source, so once this returns the old one is no longer
// being called. Passing an empty function therefore detaches a source before the things it refers
// to are destroyed.
void SetSessionSource(std::function<SessionCounts()> source) {
  std::lock_guard lock(sourceMu);
  sessionSource = std::move(source);
}

// Builds the whole page afresh for each scrape. Tasks go on updating meanwhile and each value is
// read when its line is written, so related counters on one page can differ by the events in
// between.
std::string Exposition() {
  std::string out;
  // A starting size that spares repeated growth, not a limit: a longer page makes the string grow.
  out.reserve(24 * 1024);
  ServiceMetrics& m = Metrics();
  Head(out, "callbotd_build_info", "gauge", "The build of the daemon (always 1).");
  // The information is in the version label; the constant 1 lets a query multiply another metric
  // by this one to attach the version to it.
  Sample(out, "callbotd_build_info", Label("version", cli::BuildVersion()), 1);
  Calls(out, m);
  Bot(out, m);
  Speech(out, m);
  Gateway(out, m);
  Assist(out, m);
  Process(out);
  return out;
}

}  // namespace vek::metrics
