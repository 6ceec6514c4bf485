// The process-wide service status: the exit and stop flags that long-running loops test, and the
// process's log and configuration.
#pragma once

#include <atomic>
#include <string>

#include "vekconf/vekconf.h"
#include "veklog/veklog.h"

namespace vek {

class VekService {
 public:
  VekService() = default;
  // A copy takes the flags' values at this moment (the housekeeping task works on its own copy).
  VekService(const VekService& other);

  void Exit(bool value) { isExit.store(value); }
  void Stop(bool value) { isStop.store(value); }
  bool GetExit() const { return isExit.load(); }
  bool GetStop() const { return isStop.load(); }

  void SetVekConfig(VekConfig* c) { config = c; }
  void SetVekLog(VekLog* l) { log = l; }

  VekLog* log = nullptr;
  VekConfig* config = nullptr;

 private:
  std::atomic<bool> isExit{false};
  std::atomic<bool> isStop{false};
};

// The one service status, created empty on first use (once, whatever the number of callers).
VekService* GetServiceStatus();

// The three-line banner (name and version, maker and year, an empty line); also written to
// standard output.
std::string ShowServiceInfo();

inline constexpr const char* kVekProductName = "callbotd";
inline constexpr const char* kVekVersion = "1.0.0";

}  // namespace vek
