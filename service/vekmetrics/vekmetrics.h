// The service's metrics, in one process-wide set that every module updates with one-line calls
// (`Metrics().callsStarted.Inc();`) and that GET /metrics writes out in the Prometheus text format.
// Every update is one relaxed atomic operation: safe from any task, never a lock on a call's path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vekmetrics/metric_types.h"

namespace vek::metrics {

// How a call ended.
enum class CallEnd : size_t { Bye, Transfer, GatewayEnd, Expiry, Superseded };

struct RecognitionResults {
  Counter ok;     // a text came back
  Counter empty;  // the engine heard nothing it could name
  Counter fail;   // the engine failed
  void Add(bool failed, bool noText) { (failed ? fail : noText ? empty : ok).Inc(); }
};

struct SynthesisResults {
  Counter ok;
  Counter fail;
  void Add(bool failed) { (failed ? fail : ok).Inc(); }
};

// Classes of failed bot requests.
inline constexpr std::array<std::string_view, 5> kBotFailureCauses = {
    "connect",   // no connection (refused, unreachable, unresolvable)
    "timeout",   // no whole answer within the client's limit
    "transfer",  // the connection broke, or the answer was malformed or too large
    "decode",    // an answer that is not the process API's JSON
    "prepare",   // the request could not be built (a bad bot address)
};

// Whether the last attempt to reach a peer got through: 1 yes, 0 no, -1 before the first attempt.
// Set by the traffic the calls make (no probing of its own).
struct Reachability {
  Reachability() { Reset(); }
  void Record(bool reached) { state.Set(reached ? 1 : 0); }
  void Reset() { state.Set(-1); }  // a new run of the service knows nothing yet
  bool Unreachable() const { return state.Value() == 0; }
  Gauge state;
};

// The most engines of one kind a family can name.
inline constexpr size_t kMaxEngines = 16;

struct ServiceMetrics {
  // Calls
  Counter callsStarted;
  ByLabel<Counter, 5> callsEnded{{"bye", "transfer", "gateway_end", "expiry", "superseded"}};
  Counter& CallEnded(CallEnd how) { return callsEnded.At(static_cast<size_t>(how)); }

  // The bot dialogue
  ByLabel<Counter, 3> botTurns{{"INIT", "STT", "DTMF"}};               // by request method
  ByLabel<Counter, 4> botAnswers{{"STT", "DTMF", "TRANSFER", "END"}};  // by answer action
  ByLabel<Counter, kBotFailureCauses.size()> botFailures{kBotFailureCauses};
  Histogram botSeconds;       // one request to the bot, sent to answer read
  Reachability botReachable;  // the last process request got an answer
  // A turn of the caller that no bot answer followed: "no_answer" (no bot answer to continue
  // from, the result is dropped), "bot_failed" (the bot turn failed and no BOTFAIL ends it).
  ByLabel<Counter, 2> turnsDropped{{"no_answer", "bot_failed"}};

  // Recognition, by engine name (the recognisers' module names them: stt_engine.h)
  ByName<RecognitionResults, kMaxEngines> recognitions;
  ByName<Histogram, kMaxEngines> recognitionSeconds;

  // Synthesis, by engine name (the synthesizers' module names them: tts.h), and its cache
  // (updated by the cache where there is one)
  ByName<SynthesisResults, kMaxEngines> syntheses;
  ByName<Histogram, kMaxEngines> synthesisSeconds;
  Counter synthesisCacheHits;
  Counter synthesisCacheMisses;
  Gauge synthesisCacheBytes;

  // The caller's end of speech (or last digit) to the first byte of the next gateway command
  Histogram responseSeconds;

  // Voice from the gateway, by direction ("rx": the caller, "tx": the other side)
  ByLabel<Counter, 2> voicePackets{{"rx", "tx"}};
  ByLabel<Counter, 2> voiceBytes{{"rx", "tx"}};
  Counter utterances;  // utterances cut by the end-of-speech detector (recognised or not)

  // Listening with a LISTEN element: the caller's turns by how they ended, the barge-ins sent
  // (speech over an announcement that allowed it), and the caller's wait from the true end of
  // speech (the last speech frame) to the bot request
  ByLabel<Counter, 4> utterancesEnded{{"silence", "max_speech", "no_input", "full_buffer"}};
  Counter bargeIns;
  Histogram callerWaitSeconds;

  // Gateway commands, by type
  ByLabel<Counter, 5> gatewayCommands{{"TTS", "REFER", "BYE", "BARGEIN", "DTMF"}};
  ByLabel<Counter, 5> gatewayCommandFailures{{"TTS", "REFER", "BYE", "BARGEIN", "DTMF"}};
  Counter& GatewayCommand(uint32_t command) { return gatewayCommands.At(command); }
  Counter& GatewayCommandFailure(uint32_t command) { return gatewayCommandFailures.At(command); }
  // Gateway connections refused at a listener's cap (maxconn), by listener
  ByLabel<Counter, 2> gatewayConnectionsRefused{{"callsignal", "voice"}};
  // Call-signal connections that had never sent a valid record, closed at the cap to make room
  Counter callSignalSilentLinksCut;
  // DTMF records dropped: the session's share of event slots was taken
  Counter digitsDropped;
  // HTTP connections refused at the HTTP listener's cap
  Counter httpConnectionsRefused;
  // Call signals refused by the intake: for an agent no session serves, or a call start while
  // the service stops
  ByLabel<Counter, 2> callSignalsRefused{{"unknown_agent", "stopping"}};
  Reachability gatewayCommandReachable;  // the last command connection to the gateway opened

  // Agent assist (the "voicecapture" agents)
  Counter assistMessagesSent;
  Counter assistMessagesFailed;
  Counter assistConnectionsOpened;
  Gauge assistConnectionsOpen;

  // The log
  Counter logLinesDropped;  // not written: disk below its limit, no file open, or a failed write

  // The call records (RECORDS)
  Counter recordsWritten;
  Counter recordsDropped;  // the queue was full (the database slow or down), or left at the stop
};

ServiceMetrics& Metrics();

// What the session pool reports at each scrape.
struct SessionCounts {
  int64_t configured = 0;
  int64_t busy = 0;  // in a call
};
// Sets the function a scrape asks for the session counts. Called once at start-up, before the HTTP
// server serves; until then the counts are zero.
void SetSessionSource(std::function<SessionCounts()> source);

// Every metric in the Prometheus text exposition format, version 0.0.4.
std::string Exposition();
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace vek::metrics
