/*
 * Turns the RECORDS and CONSOLE configuration into the objects that carry call records. Sessions
 * report to one recorder, which passes calls and turns to the writer's queue for the database and
 * publishes them as JSON to the live feed. Either side may be absent, and the recorder then serves
 * the other alone. Readers get stores of their own from newStore instead of sharing the writer's.
 */
#include "vekapp/records_seam.h"

#include "vekconsole/record_json.h"
#include "veklog/veklog.h"
#include "vekrecords/dsn_text.h"
#include "vekrecords_pg/pg_store.h"
#include "vekrecords_sqlite/sqlite_store.h"

namespace vek {

namespace {

using records::CallRecord;
using records::TurnRecord;

// Hands every record to the writer's queue and to the live events; never waits.
class QueueRecorder final : public CallRecorder {
 public:
  // Either pointer may be null, so each use is guarded. Ownership is shared with the runtime, and
  // a recorder still held by a session keeps both alive.
  QueueRecorder(std::shared_ptr<records::RecordWriter> writer,
                std::shared_ptr<console::LiveFeed> feed)
      : writer_(std::move(writer)), feed_(std::move(feed)) {}
  void CallStarted(const CallRecord& call) override {
    if (writer_) writer_->Submit(call);
    Publish("call-started", console::CallJson(call));
  }
  void Turn(const CallRecord& call, const TurnRecord& turn) override {
    if (writer_) writer_->Submit(turn);
    // Tested here as well as in Publish, so that the JSON of call and turn is not built without a
    // feed.
    if (feed_)
      Publish("turn", {{"call", console::CallJson(call)}, {"turn", console::TurnJson(turn)}});
  }
  void CallEnded(const CallRecord& call) override {
    // The call goes to the writer a second time, after the submission at its start.
    if (writer_) writer_->Submit(call);
    Publish("call-ended", console::CallJson(call));
  }
  // A barge-in is a live event alone; nothing goes to the writer.
  void BargeIn(const CallRecord& call) override { Publish("barge-in", console::CallJson(call)); }

 private:
  void Publish(const char* type, const nlohmann::ordered_json& data) {
    // A record's texts come from the gateway and the recogniser and need not be UTF-8: U+FFFD
    // in place of each bad byte (a strict dump would throw on the session's thread).
    if (feed_)
      feed_->Publish(type,
                     data.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }

  std::shared_ptr<records::RecordWriter> writer_;
  std::shared_ptr<console::LiveFeed> feed_;
};

}  // namespace

std::pair<std::unique_ptr<records::RecordStore>, VekErr> NewRecordStore(
    const RecordsConfig& config) {
  // The name must match exactly. The store is returned unopened.
  if (config.Backend == "sqlite") return {records::NewSqliteStore(config.Path), nullptr};
  if (config.Backend == "postgresql") return {records::NewPgStore(config.Dsn), nullptr};
  return {nullptr, VekErr(records::VEKERRRECORDSBackend, config.Backend)};
}

std::unique_ptr<RecordsRuntime> StartRecords(const VekConfig& config) {
  if (!config.Records && !config.Console) return nullptr;
  auto runtime = std::make_unique<RecordsRuntime>();
  if (config.Console) runtime->feed = std::make_shared<console::LiveFeed>();
  if (config.Records) {
    const RecordsConfig& rc = *config.Records;
    auto [store, err] = NewRecordStore(rc);
    // The runtime is still made, without writer and newStore, so a console keeps its live events.
    if (err) {
      Log().Printf(LOG_LEVEL_ERROR, -1, "Records: {} - no call records are kept", err.Cause());
    } else {
      Log().Printf(LOG_LEVEL_INFO, -1, "Records: {} {}, kept {} days", rc.Backend,
                   rc.Backend == "sqlite" ? rc.Path : records::DsnWithoutPassword(rc.Dsn),
                   rc.RetentionDays);
      records::WriterOptions options;
      options.capacity = static_cast<size_t>(rc.Queue);
      options.retentionDays = rc.RetentionDays;
      options.housekeepingHour = config.Log.Del.DelHour;
      runtime->writer = std::make_shared<records::RecordWriter>(std::move(store), options);
      // Captures a copy of the settings, so it does not depend on `config` staying alive. The
      // error can be dropped: the same backend was accepted above.
      runtime->newStore = [rc] { return NewRecordStore(rc).first; };
    }
  }
  runtime->recorder = std::make_shared<QueueRecorder>(runtime->writer, runtime->feed);
  return runtime;
}

}  // namespace vek
