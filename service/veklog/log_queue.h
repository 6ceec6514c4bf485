// Finished log lines on their way from the threads that log to the one thread that writes them.
// A thread hands a line in with one short critical section (a copy of its bytes, no allocation
// once the buffers have grown); the writer takes everything queued at once and writes it while
// the callers go on. Bounded in bytes: a line that does not fit is counted and dropped, never
// waited for, so a slow or stuck disk never holds a caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vekerror/vekerror.h"

namespace vek {

class LogQueue {
 public:
  // One queued line: its bytes are the next `size` bytes of the batch.
  struct Entry {
    uint32_t size;
    int errorDepth;  // how a failure to open the next file is reported (see VekError)
    SourceLocation loc;
  };
  // What the writer takes in one go. Kept by the writer between takes, so its buffers keep
  // their capacity.
  struct Batch {
    std::string bytes;
    std::vector<Entry> entries;
    uint64_t dropped = 0;  // lines refused since the last take because the queue was full
    uint64_t last = 0;     // sequence number of the last line in the batch
  };

  explicit LogQueue(size_t capacityBytes);

  // Queues a line. False when it does not fit (counted in the next batch's `dropped`) or the
  // queue is closed (the caller then writes it itself).
  enum class PushResult { kQueued, kFull, kClosed };
  PushResult Push(std::string_view line, const SourceLocation& loc, int errorDepth);

  // Waits until lines are queued, a flush is asked for or the queue is closed, and swaps what is
  // queued into `batch`. Lines gather for `gather` before each take (one write for many lines; a
  // flush or a close cuts it short); after kQuietPeriods of them with nothing queued, the writer
  // sleeps until a caller wakes it. False when the queue is closed and nothing is left.
  bool Take(Batch& batch, std::chrono::microseconds gather);
  // The writer has written (or given up on) every line up to `last`.
  void Written(uint64_t last);

  // Returns when every line queued before the call has been written, or the writer is gone.
  void Flush();
  // No more lines are queued; Take returns what is left, then false. Flush stops waiting once
  // the writer has called WriterGone.
  void Close();
  void WriterGone();
  bool Closed() const;

 private:
  static constexpr int kQuietPeriods = 200;
  const size_t capacity_;
  mutable std::mutex m_;
  std::condition_variable work_;  // the writer waits here
  std::condition_variable done_;  // Flush waits here
  std::string bytes_;
  std::vector<Entry> entries_;
  uint64_t dropped_ = 0;
  uint64_t queued_ = 0;   // sequence number of the last line queued
  uint64_t written_ = 0;  // ... and of the last one written
  uint64_t flushTo_ = 0;  // the highest line a Flush waits for
  bool writerIdle_ = false;
  bool closed_ = false;
  bool writerGone_ = false;
};

}  // namespace vek
