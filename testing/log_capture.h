// Installs a real log writing to a file in a fresh temporary directory as the
// process log while the value lives, so that a test can read the lines a module wrote.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tempdir.h"
#include "veklog/veklog.h"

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

  // Everything logged so far. The log starts a new day's file at midnight, so the day's files
  // are read in order (their names end in the date) rather than the file of today's date alone.
  std::string Text() const {
    log_->Flush();
    std::vector<std::filesystem::path> days;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "log", ec)) {
      if (e.is_regular_file()) days.push_back(e.path());
    }
    std::sort(days.begin(), days.end());
    std::string text;
    for (const auto& day : days) text += ReadWholeFile(day);
    return text;
  }

 private:
  TempDir dir_;
  vek::LogConfig conf_;
  std::unique_ptr<vek::VekLog> log_;
  vek::VekLog* previous_ = nullptr;
};

}  // namespace vektest
