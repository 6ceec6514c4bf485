/*
 * Moves call records from many threads into a database through a bounded queue and one writer
 * thread. Submit appends under mu_ and wakes Run, which takes a batch out of the queue, runs the
 * retention deletion when due and writes the batch, holding no lock during store calls. A failed
 * batch stays with Run and is retried after a pause. Counters guarded by mu_ let Flush see when
 * submitted records are finished, while open_ and failing_ belong to the writer thread alone.
 */
#include "vekrecords/record_writer.h"

#include <algorithm>
#include <ctime>

#include "veklog/veklog.h"
#include "vekmetrics/vekmetrics.h"

namespace vek::records {

namespace {

int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
// An idle writer still wakes this often, to look at the housekeeping hour.
constexpr std::chrono::seconds kIdleWake{30};

}  // namespace

RecordWriter::RecordWriter(std::unique_ptr<RecordStore> store, WriterOptions options)
    : store_(std::move(store)), options_([&] {
        // options_ is const, so its values are settled before it is built: an empty nowMs could
        // not be called, a capacity of 0 would drop every record and a batch of 0 would never take
        // one.
        if (!options.nowMs) options.nowMs = SystemNowMs;
        options.capacity = std::max<size_t>(options.capacity, 1);
        options.batch = std::max<size_t>(options.batch, 1);
        return options;
      }()) {
  thread_ = std::thread([this] { Run(); });
}

RecordWriter::~RecordWriter() { Stop(); }

bool RecordWriter::Submit(Record record) {
  bool warn = false;
  bool dropped = false;
  {
    std::lock_guard lock(mu_);
    ++submitted_;
    if (stopping_ || queue_.size() >= options_.capacity) {
      dropped = true;
      ++dropped_;
      metrics::Metrics().recordsDropped.Inc();
      // A dropped record counts as done, or Flush would wait for it until its timeout.
      ++done_;
      ++burstDrops_;
      warn = !dropping_;
      dropping_ = true;
    } else {
      queue_.push_back(std::move(record));
    }
  }
  if (warn) {
    Log().Printf(LOG_LEVEL_WARN, -1,
                 "Records: the queue of {} records is full (the database is slow or down): call "
                 "records are dropped until it drains",
                 options_.capacity);
  }
  if (dropped) return false;
  cv_.notify_one();
  return true;
}

void RecordWriter::Stop() {
  {
    std::lock_guard lock(mu_);
    // A joined thread is no longer joinable, which makes a later call return here. The join itself
    // is outside the lock because Run needs mu_ to finish.
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void RecordWriter::DeleteExpiredNow() {
  {
    std::lock_guard lock(mu_);
    deleteNow_ = true;
  }
  cv_.notify_all();
}

bool RecordWriter::Flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  const int64_t target = submitted_;
  return idleCv_.wait_for(lock, timeout,
                          [&] { return done_ >= target && !deleteNow_ && !deleting_; });
}

int64_t RecordWriter::Written() const {
  std::lock_guard lock(mu_);
  return written_;
}

int64_t RecordWriter::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

int64_t RecordWriter::Deleted() const {
  std::lock_guard lock(mu_);
  return deleted_;
}

bool RecordWriter::Connected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

void RecordWriter::NoteDrop(size_t count) {
  std::lock_guard lock(mu_);
  dropped_ += static_cast<int64_t>(count);
  done_ += static_cast<int64_t>(count);
  metrics::Metrics().recordsDropped.Inc(count);
}

bool RecordWriter::EnsureOpen() {
  if (open_) return true;
  if (VekErr err = store_->Open()) {
    if (!failing_) {
      Log().Printf(LOG_LEVEL_WARN, -1, "Records: the database cannot be opened - {}; retrying",
                   err.Cause());
      // failing_ is shared with WriteBatch, so a long outage logs one warning until a write
      // succeeds.
      failing_ = true;
    }
    return false;
  }
  open_ = true;
  std::lock_guard lock(mu_);
  connected_ = true;
  return true;
}

bool RecordWriter::WriteBatch(std::vector<Record>& batch) {
  if (!EnsureOpen()) return false;
  if (VekErr err = store_->Write(batch)) {
    if (!failing_) {
      Log().Printf(LOG_LEVEL_WARN, -1, "Records: writing {} records failed - {}; retrying",
                   batch.size(), err.Cause());
      failing_ = true;
    }
    // Closing forces a reopen on the next attempt; batch is left filled so that the same records
    // are retried.
    store_->Close();
    open_ = false;
    std::lock_guard lock(mu_);
    connected_ = false;
    return false;
  }
  if (failing_) {
    Log().Print(LOG_LEVEL_INFO, -1, "Records: the database is written again");
    failing_ = false;
  }
  int64_t burst = 0;
  {
    std::lock_guard lock(mu_);
    written_ += static_cast<int64_t>(batch.size());
    metrics::Metrics().recordsWritten.Inc(batch.size());
    done_ += static_cast<int64_t>(batch.size());
    // A burst ends only once the queue is below half its capacity (100000 of 200000), so a queue
    // hovering near full does not warn again and again.
    if (dropping_ && queue_.size() < options_.capacity / 2) {
      dropping_ = false;
      burst = std::exchange(burstDrops_, 0);
    }
  }
  idleCv_.notify_all();
  if (burst > 0) {
    Log().Printf(LOG_LEVEL_WARN, -1, "Records: {} call record(s) were dropped; writing again",
                 burst);
  }
  batch.clear();
  return true;
}

void RecordWriter::MaybeDeleteExpired(bool forced) {
  if (options_.retentionDays <= 0) return;
  const int64_t now = options_.nowMs();
  std::time_t secs = static_cast<std::time_t>(now / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_yday is at most 365, so the factor 400 keeps days of different years apart: 1 January 2025
  // gives 125 * 400 + 0 = 50000.
  const int day = tm.tm_year * 400 + tm.tm_yday;
  if (!forced && (tm.tm_hour != options_.housekeepingHour || day == lastRetentionDay_)) return;
  if (!EnsureOpen()) return;  // tried again at the next wake of the hour
  int64_t removed = 0;
  if (VekErr err = store_->DeleteBefore(now - options_.retentionDays * kDayMs, removed)) {
    Log().Printf(LOG_LEVEL_WARN, -1, "Records: deleting old records failed - {}", err.Cause());
    store_->Close();
    open_ = false;
    return;
  }
  // Set only on success, so a failed deletion is tried again within the hour; a forced one also
  // counts as the day's run.
  lastRetentionDay_ = day;
  {
    std::lock_guard lock(mu_);
    deleted_ += removed;
  }
  Log().Printf(LOG_LEVEL_INFO, -1, "Records: {} call(s) older than {} days deleted", removed,
               options_.retentionDays);
}

void RecordWriter::Run() {
  std::vector<Record> batch;
  std::chrono::steady_clock::time_point stopDeadline{};
  for (;;) {
    bool stopping = false;
    bool forced = false;
    {
      std::unique_lock lock(mu_);
      auto wake = [&] {
        return stopping_ || deleteNow_ || (!queue_.empty() && pause_.count() == 0);
      };
      if (batch.empty()) {
        cv_.wait_for(lock, pause_.count() ? pause_ : std::chrono::milliseconds(kIdleWake), wake);
      } else if (pause_.count()) {
        // A failed batch waits its pause, a stop included (the flush has its own deadline).
        cv_.wait_for(lock, pause_, [&] { return deleteNow_; });
      }
      stopping = stopping_;
      forced = std::exchange(deleteNow_, false);
      deleting_ = forced;  // a Flush waits until the deletion has run, not only been taken
      // A batch kept from a failed write is topped up to the limit with newer records.
      while (batch.size() < options_.batch && !queue_.empty()) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    // The zero time point means not yet set; the deadline is fixed on the first pass that sees the
    // stop.
    if (stopping && stopDeadline == std::chrono::steady_clock::time_point{}) {
      stopDeadline = std::chrono::steady_clock::now() + options_.flushOnStop;
    }
    MaybeDeleteExpired(forced);
    if (forced) {
      {
        std::lock_guard lock(mu_);
        deleting_ = false;
      }
      idleCv_.notify_all();
    }
    if (!batch.empty()) {
      if (WriteBatch(batch)) {
        pause_ = std::chrono::milliseconds(0);
      } else {
        // With the defaults the pause grows 100, 200, 400 ms and so on up to 5000; the clamp lifts
        // the initial 0 to retryMin.
        pause_ = std::clamp(pause_ * 2, options_.retryMin, options_.retryMax);
      }
    } else {
      pause_ = std::chrono::milliseconds(0);
    }
    if (!stopping) continue;
    bool empty;
    {
      std::lock_guard lock(mu_);
      empty = queue_.empty();
    }
    // Records in a failed batch have left the queue, so both must be empty.
    if (batch.empty() && empty) break;
    if (std::chrono::steady_clock::now() >= stopDeadline) {
      size_t left;
      {
        std::lock_guard lock(mu_);
        left = queue_.size() + batch.size();
        queue_.clear();
      }
      batch.clear();
      NoteDrop(left);
      Log().Printf(LOG_LEVEL_WARN, -1,
                   "Records: the database could not be written before the stop: {} record(s) "
                   "dropped",
                   left);
      break;
    }
  }
  store_->Close();
  {
    std::lock_guard lock(mu_);
    connected_ = false;
  }
  // Wakes a Flush whose last records were counted by NoteDrop, which does not notify.
  idleCv_.notify_all();
}

}  // namespace vek::records
