// Installs a real log writing to a file in a fresh temporary directory as the
// process log while the value lives, so that a test can read the lines a module wrote.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "tempdir.h"
#include "veklog.h"

namespace vektest {

class LogCapture {
 public:
  explicit LogCapture(int level = vek::LOG_LEVEL_DEBUG2) {
    auto [log, err] = vek::VekLog::Open(&conf_, level, vek::LOG_OUTPUT_FILE, dir_.str() + "/log", 0,
                                        [](const std::string&) { return std::nullopt; });
    (void)err;
    log_ = std::move(log);
    previous_ = vek::gVekLog.exchange(log_.get());
  }
  ~LogCapture() { vek::gVekLog.store(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string Text() const {
    return ReadWholeFile(vek::LogFileNameFor(dir_.str() + "/log", std::time(nullptr)));
  }

 private:
  TempDir dir_;
  vek::LogConfig conf_;
  std::unique_ptr<vek::VekLog> log_;
  vek::VekLog* previous_ = nullptr;
};

}  // namespace vektest
