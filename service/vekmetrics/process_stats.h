// The process's own figures, read from /proc at each scrape.
#pragma once

#include <cstdint>
#include <optional>

namespace vek::metrics {

struct ProcessStats {
  std::optional<double> cpuSeconds;  // user + system
  std::optional<uint64_t> residentBytes;
  std::optional<uint64_t> virtualBytes;
  std::optional<uint64_t> openFds;
  std::optional<uint64_t> maxFds;
  std::optional<uint64_t> threads;
  std::optional<double> startTimeSeconds;  // since the Unix epoch
};

ProcessStats ReadProcessStats();

}  // namespace vek::metrics
