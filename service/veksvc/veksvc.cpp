#include "veksvc/veksvc.h"

#include <cstdio>

namespace vek {

// Atomics cannot be copied, so each flag is loaded and starts a new one; the log and configuration
// stay shared through their pointers.
VekService::VekService(const VekService& other)
    : log(other.log), config(other.config), isExit(other.GetExit()), isStop(other.GetStop()) {}

VekService* GetServiceStatus() {
  static VekService* service = new VekService();  // lives for the whole process
  return service;
}

std::string ShowServiceInfo() {
  std::string banner = std::string(kVekProductName) + " version " + kVekVersion + "\n" +
                       "Copyright (c) 2026 the callbotd developers\n" + "\n";
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);
  return banner;
}

}  // namespace vek
