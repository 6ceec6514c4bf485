#include "records_seam.h"

#include "dsn_text.h"
#include "sqlite_store.h"
#include "veklog.h"

namespace vek {

namespace {

using records::CallRecord;
using records::TurnRecord;

// Hands every record to the writer's queue; never waits.
class QueueRecorder final : public CallRecorder {
 public:
  explicit QueueRecorder(std::shared_ptr<records::RecordWriter> writer)
      : writer_(std::move(writer)) {}
  void CallStarted(const CallRecord& call) override { writer_->Submit(call); }
  void Turn(const CallRecord&, const TurnRecord& turn) override { writer_->Submit(turn); }
  void CallEnded(const CallRecord& call) override { writer_->Submit(call); }
  void BargeIn(const CallRecord&) override {}

 private:
  std::shared_ptr<records::RecordWriter> writer_;
};

}  // namespace

std::pair<std::unique_ptr<records::RecordStore>, VekErr> NewRecordStore(
    const RecordsConfig& config) {
  if (config.Backend == "sqlite") return {records::NewSqliteStore(config.Path), nullptr};
  return {nullptr, VekErr(records::VEKERRRECORDSBackend, config.Backend)};
}

std::unique_ptr<RecordsRuntime> StartRecords(const VekConfig& config) {
  if (!config.Records) return nullptr;
  const RecordsConfig& rc = *config.Records;
  auto [store, err] = NewRecordStore(rc);
  if (err) {
    Log().Printf(LOG_LEVEL_ERROR, -1, "Records: {} - no call records are kept", err.Cause());
    return nullptr;
  }
  Log().Printf(LOG_LEVEL_INFO, -1, "Records: {} {}, kept {} days", rc.Backend,
               rc.Backend == "sqlite" ? rc.Path : records::DsnWithoutPassword(rc.Dsn),
               rc.RetentionDays);
  records::WriterOptions options;
  options.capacity = static_cast<size_t>(rc.Queue);
  options.retentionDays = rc.RetentionDays;
  options.housekeepingHour = config.Log.Del.DelHour;
  auto runtime = std::make_unique<RecordsRuntime>();
  runtime->writer = std::make_shared<records::RecordWriter>(std::move(store), options);
  runtime->recorder = std::make_shared<QueueRecorder>(runtime->writer);
  runtime->newStore = [rc] { return NewRecordStore(rc).first; };
  return runtime;
}

}  // namespace vek
