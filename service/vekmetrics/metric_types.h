// The building blocks of the service's metrics: counters, gauges and fixed-bucket histograms that
// any task updates with one relaxed atomic operation (no lock, no allocation), and a family that
// keeps one value per label value out of a fixed list (or out of a list the module that owns the
// values names at start-up).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

namespace vek::metrics {

class Counter {
 public:
  void Inc(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void Set(int64_t v) { value_.store(v, std::memory_order_relaxed); }
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Upper bounds (seconds) of the histogram buckets: from 5 ms, the fastest answer worth telling
// apart on a telephone line, to 10 s, beyond which the caller has given up; +Inf above that.
inline constexpr std::array<double, 11> kBucketBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                         0.5,   1.0,  2.5,   5.0,  10.0};

class Histogram {
 public:
  void Observe(std::chrono::nanoseconds d);
  void ObserveSeconds(double seconds);

  // Observations at or below kBucketBounds[i] (not cumulative), and above the last bound.
  uint64_t BucketCount(size_t i) const { return buckets_[i].load(std::memory_order_relaxed); }
  uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  double SumSeconds() const {
    return static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9;
  }

 private:
  std::array<std::atomic<uint64_t>, kBucketBounds.size() + 1> buckets_{};
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> sumNanos_{0};
};

// Monotonic time in nanoseconds, for spans that start in one place and end in another.
inline int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Observes the time since `startNanos` (SteadyNanos), unless it is 0 (nothing started).
inline void ObserveSince(Histogram& h, int64_t startNanos) {
  if (startNanos != 0) h.Observe(std::chrono::nanoseconds(SteadyNanos() - startNanos));
}

// Times a span of work into a histogram when it goes out of scope (or at Stop).
class Timer {
 public:
  explicit Timer(Histogram& h) : h_(&h), start_(std::chrono::steady_clock::now()) {}
  ~Timer() { Stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void Stop() {
    if (h_) h_->Observe(std::chrono::steady_clock::now() - start_);
    h_ = nullptr;
  }

 private:
  Histogram* h_;
  std::chrono::steady_clock::time_point start_;
};

// One T per value of a label, from a fixed list; any other value is kept under "other", so a
// peer that sends odd texts cannot grow the set.
template <class T, size_t N>
class ByLabel {
 public:
  constexpr explicit ByLabel(std::array<std::string_view, N> values) : values_(values) {}

  T& For(std::string_view value) {
    for (size_t i = 0; i < N; ++i) {
      if (values_[i] == value) return items_[i];
    }
    return items_[N];
  }
  T& At(size_t i) { return items_[i < N ? i : N]; }
  const T& At(size_t i) const { return items_[i < N ? i : N]; }

  // The label values in the order they are exposed: the list, then "other".
  static constexpr size_t Size() { return N + 1; }
  std::string_view Label(size_t i) const { return i < N ? values_[i] : "other"; }

 private:
  std::array<std::string_view, N> values_;
  std::array<T, N + 1> items_{};
};

// A family whose label values are not this module's to know: the module that owns them (the
// engine registries own the engine names) names them once, before the family is read or updated
// from other tasks, and a value outside them counts as "other". Naming again keeps the first
// names, so that the values a task has found stay where they are. Up to kCapacity values.
template <class T, size_t kCapacity>
class ByName {
 public:
  void Name(std::span<const std::string_view> values) {
    if (count_.load(std::memory_order_acquire) != 0) return;
    std::lock_guard lock(naming_);
    if (count_.load(std::memory_order_relaxed) != 0) return;
    size_t n = 0;
    for (std::string_view v : values) {
      if (n == kCapacity) break;
      values_[n++] = v;  // the names must outlive the process's metrics (static lists)
    }
    count_.store(n, std::memory_order_release);
  }
  bool Named() const { return count_.load(std::memory_order_acquire) != 0; }

  T& For(std::string_view value) {
    const size_t n = count_.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i) {
      if (values_[i] == value) return items_[i];
    }
    return items_[kCapacity];
  }
  T& At(size_t i) { return i < Count() ? items_[i] : items_[kCapacity]; }
  const T& At(size_t i) const { return i < Count() ? items_[i] : items_[kCapacity]; }

  // The label values in the order they are exposed: the names, then "other".
  size_t Size() const { return Count() + 1; }
  std::string_view Label(size_t i) const { return i < Count() ? values_[i] : "other"; }

 private:
  size_t Count() const { return count_.load(std::memory_order_acquire); }

  std::mutex naming_;
  std::array<std::string_view, kCapacity> values_{};
  std::atomic<size_t> count_{0};
  std::array<T, kCapacity + 1> items_{};
};

}  // namespace vek::metrics
