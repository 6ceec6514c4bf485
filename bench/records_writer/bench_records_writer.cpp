// The call records' writer. BM_WriterThroughput: one call's records (the call at its start, three
// turns, the call at its end) handed in for N calls, until all are in the database: records per
// second for each backend. BM_Submit: what handing one record in costs the session that does it
// (the voice path's whole share of the records).
//
//   build/bench/records_writer/bench_records_writer [--benchmark_filter=Sqlite]
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "pg_server.h"
#include "tempdir.h"
#include "vekrecords/record_writer.h"
#include "vekrecords_pg/pg_store.h"
#include "vekrecords_sqlite/sqlite_store.h"

namespace {

using namespace vek::records;

CallRecord Call(const std::string& id, int64_t start) {
  CallRecord c;
  c.id = id;
  c.callId = std::to_string(start) + "@agent001";
  c.server = "bench/1";
  c.agent = "agent001";
  c.station = "1001";
  c.caller = "01012345678";
  c.mode = "voicegateway";
  c.startMs = start;
  return c;
}

TurnRecord Turn(const std::string& id, int n) {
  TurnRecord t;
  t.callRecordId = id;
  t.n = n;
  t.atMs = 1700000000000 + n;
  t.cause = n == 1 ? TurnCause::Init : TurnCause::Speech;
  t.direction = "RX";
  t.text = "I would like to know the balance of my account";
  t.recognizer = "GOOGLE";
  t.recognizeMs = 180;
  t.waitMs = 420;
  t.botMs = 95;
  t.action = "STT";
  t.announcement = "Your balance is one hundred and twenty dollars. Anything else?";
  t.ttsMs = 60;
  t.firstByteMs = 600;
  t.utterance = "/var/lib/callbot/voice/20270104/1001-RX-1700000000000000000.pcm";
  return t;
}

// Hands in `calls` calls' records (5 each) and waits until the writer has written them.
void WriteCalls(benchmark::State& state,
                const std::function<std::unique_ptr<RecordStore>()>& make) {
  const int calls = static_cast<int>(state.range(0));
  int64_t round = 0;
  for (auto _ : state) {
    RecordWriter writer(make());
    for (int i = 0; i < calls; ++i) {
      std::string id = std::to_string(round) + "-" + std::to_string(i);
      CallRecord c = Call(id, 1700000000000 + i);
      writer.Submit(c);
      for (int n = 1; n <= 3; ++n) writer.Submit(Turn(id, n));
      c.endMs = c.startMs + 60000;
      c.endCause = EndCause::BotBye;
      c.turns = 3;
      writer.Submit(c);
    }
    if (!writer.Flush(std::chrono::minutes(5)) || writer.Written() != calls * 5) {
      state.SkipWithError("records not written");
      return;
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * calls * 5);
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations() * calls),
                                                 benchmark::Counter::kIsRate);
}

void BM_WriterThroughputSqlite(benchmark::State& state) {
  vektest::TempDir dir;
  WriteCalls(state, [&] { return NewSqliteStore(dir.File("calls.db")); });
}
BENCHMARK(BM_WriterThroughputSqlite)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WriterThroughputPostgresql(benchmark::State& state) {
  vektest::PgServer& pg = vektest::PgServer::Get();
  if (!pg.Running()) {
    state.SkipWithError("no PostgreSQL server");
    return;
  }
  const std::string dsn = pg.Dsn(pg.NewDatabase());
  WriteCalls(state, [&] { return NewPgStore(dsn); });
}
BENCHMARK(BM_WriterThroughputPostgresql)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A session's share: Submit of one turn record, with the writer draining to SQLite behind it.
void BM_Submit(benchmark::State& state) {
  static vektest::TempDir dir;
  static RecordWriter* writer = new RecordWriter(NewSqliteStore(dir.File("submit.db")));
  TurnRecord t = Turn("submit", 1);
  int n = 0;
  for (auto _ : state) {
    t.n = ++n + static_cast<int>(state.thread_index()) * 100000000;
    benchmark::DoNotOptimize(writer->Submit(t));
  }
  state.SetItemsProcessed(state.iterations());
}
// Bounded so that the queue (200,000 records) never fills: the cost measured is that of a record
// taken, not of one dropped.
BENCHMARK(BM_Submit)->Threads(1)->Iterations(150000)->UseRealTime();
BENCHMARK(BM_Submit)->Threads(8)->Iterations(15000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
