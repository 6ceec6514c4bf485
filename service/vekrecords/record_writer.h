// The one writer of the call records: sessions hand records to a bounded queue (a call never
// waits for its record), and one thread writes them to the store in batches, one transaction per
// batch. When the database is slow or down the queue holds the records; once it is full, new
// records are dropped and counted, with one WARN line per burst of drops. A failed write is
// retried on a reconnected store, with a growing pause. Stop writes what is still queued (for at
// most `flushOnStop`) before it returns. At the housekeeping hour the writer deletes the records
// older than the retention.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vekrecords/record_store.h"
#include "vekrecords/records.h"

namespace vek::records {

struct WriterOptions {
  size_t capacity = 200000;  // records held while the database is slow or down
  size_t batch = 1000;       // the most records of one transaction
  std::chrono::milliseconds retryMin{100};
  std::chrono::milliseconds retryMax{5000};
  std::chrono::milliseconds flushOnStop{10000};
  int retentionDays = 0;     // 0: records are kept
  int housekeepingHour = 2;  // local hour of the daily deletion
  // The wall clock, ms since 1970 (tests move it).
  std::function<int64_t()> nowMs;
};

class RecordWriter {
 public:
  // `store` is opened by the writer's thread (a store that cannot be opened yet is retried).
  RecordWriter(std::unique_ptr<RecordStore> store, WriterOptions options = {});
  ~RecordWriter();  // Stop()
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Queues `record`; false when the queue is full (the record is dropped and counted) or the
  // writer has stopped. Never waits for the database. Any thread.
  bool Submit(Record record);
  // Writes what is queued (for at most `flushOnStop`; what is left then is dropped and counted),
  // then ends the thread. Idempotent.
  void Stop();

  // Runs the retention deletion now, on the writer's thread (tests, the operator).
  void DeleteExpiredNow();
  // Waits until everything submitted so far is written or dropped and a deletion asked for has
  // run, or `timeout`. True when so.
  bool Flush(std::chrono::milliseconds timeout);

  int64_t Written() const;
  int64_t Dropped() const;
  int64_t Deleted() const;  // calls deleted by the retention
  bool Connected() const;

 private:
  void Run();
  // One batch: the records from the queue (or the batch that failed last time).
  bool WriteBatch(std::vector<Record>& batch);
  bool EnsureOpen();
  void MaybeDeleteExpired(bool forced);
  void NoteDrop(size_t count);

  std::unique_ptr<RecordStore> store_;
  const WriterOptions options_;

  mutable std::mutex mu_;
  std::condition_variable cv_;      // the writer waits here for records or a stop
  std::condition_variable idleCv_;  // Flush waits here
  std::deque<Record> queue_;
  bool stopping_ = false;
  bool deleteNow_ = false;  // asked for, not yet taken by the writer
  bool deleting_ = false;   // taken by the writer and under way
  bool dropping_ = false;   // within a burst of drops (one WARN per burst)
  int64_t burstDrops_ = 0;
  int64_t submitted_ = 0;
  int64_t done_ = 0;  // written or dropped
  int64_t written_ = 0;
  int64_t dropped_ = 0;
  int64_t deleted_ = 0;
  bool connected_ = false;

  // The writer thread's own.
  bool open_ = false;
  bool failing_ = false;
  int lastRetentionDay_ = -1;
  std::chrono::milliseconds pause_{0};

  std::thread thread_;
};

}  // namespace vek::records
