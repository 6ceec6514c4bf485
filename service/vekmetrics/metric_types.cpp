/*
 * Sorts each measured duration into one bucket and adds it to the sum and count by separate
 * relaxed atomic steps, with negative or NaN input taken as zero.
 */
#include "vekmetrics/metric_types.h"

namespace vek::metrics {

void Histogram::Observe(std::chrono::nanoseconds d) {
  const int64_t nanos = d.count() < 0 ? 0 : d.count();
  const double seconds = static_cast<double>(nanos) / 1e9;
  // Finds the first bound not below the value: 0.02 s passes 0.005 and 0.01 and stops at index 2
  // (0.025), while 12 s passes all 11 and takes the last bucket.
  size_t i = 0;
  while (i < kBucketBounds.size() && seconds > kBucketBounds[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sumNanos_.fetch_add(static_cast<uint64_t>(nanos), std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

void Histogram::ObserveSeconds(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // negative or NaN: counted as zero
  Observe(std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9)));
}

}  // namespace vek::metrics
