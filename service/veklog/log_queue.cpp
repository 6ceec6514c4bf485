#include "veklog/log_queue.h"

#include <algorithm>
#include <utility>

namespace vek {

LogQueue::LogQueue(size_t capacityBytes) : capacity_(capacityBytes) {
  bytes_.reserve(std::min<size_t>(capacityBytes, 64 * 1024));
}

LogQueue::PushResult LogQueue::Push(std::string_view line, const SourceLocation& loc,
                                    int errorDepth) {
  bool wake = false;
  {
    std::lock_guard lock(m_);
    if (closed_) return PushResult::kClosed;
    if (bytes_.size() + line.size() > capacity_) {
      ++dropped_;
      return PushResult::kFull;
    }
    const bool wasBelowHalf = bytes_.size() < capacity_ / 2;
    bytes_.append(line);
    entries_.push_back({static_cast<uint32_t>(line.size()), errorDepth, loc});
    ++queued_;
    // While lines keep coming the writer comes back on its own every gathering period, so the
    // caller pays no system call. It is woken only from its sleep after a quiet spell, or when
    // half the queue is used (a burst it should not let gather any longer).
    wake = writerIdle_ || (wasBelowHalf && bytes_.size() >= capacity_ / 2);
    writerIdle_ = writerIdle_ && !wake;
  }
  if (wake) work_.notify_one();
  return PushResult::kQueued;
}

bool LogQueue::Take(Batch& batch, std::chrono::microseconds gather) {
  batch.bytes.clear();
  batch.entries.clear();
  batch.dropped = 0;
  std::unique_lock lock(m_);
  auto ready = [this] { return !entries_.empty() || dropped_ > 0 || closed_; };
  auto cutShort = [this] {
    return closed_ || flushTo_ > written_ || bytes_.size() >= capacity_ / 2;
  };
  for (int quiet = 0;;) {
    // One write per gathering period at most; a flush, a close or a half-full queue cut it short.
    if (!cutShort()) work_.wait_for(lock, gather, cutShort);
    if (ready()) break;
    if (++quiet < kQuietPeriods) continue;
    // Quiet for a while: sleep until a line comes, then let its burst gather.
    writerIdle_ = true;
    work_.wait(lock, ready);
    writerIdle_ = false;
    quiet = 0;
  }
  if (entries_.empty() && dropped_ == 0) return false;  // closed, and all written
  std::swap(batch.bytes, bytes_);
  std::swap(batch.entries, entries_);
  batch.dropped = std::exchange(dropped_, 0);
  batch.last = queued_;
  return true;
}

void LogQueue::Written(uint64_t last) {
  {
    std::lock_guard lock(m_);
    written_ = std::max(written_, last);
  }
  done_.notify_all();
}

void LogQueue::Flush() {
  std::unique_lock lock(m_);
  const uint64_t target = queued_;
  if (written_ >= target || writerGone_) return;
  flushTo_ = std::max(flushTo_, target);
  lock.unlock();
  work_.notify_one();  // cuts a gathering pause short
  lock.lock();
  done_.wait(lock, [&] { return written_ >= target || writerGone_; });
}

void LogQueue::Close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  work_.notify_one();
}

void LogQueue::WriterGone() {
  {
    std::lock_guard lock(m_);
    writerGone_ = true;
  }
  done_.notify_all();
}

bool LogQueue::Closed() const {
  std::lock_guard lock(m_);
  return closed_;
}

}  // namespace vek
