/*
 * Builds each log line in full, time stamp included, before taking the lock, then writes it with
 * one call per destination and flushes at once.
 */
#include "request_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace botsim {

namespace {

std::string Stamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds; the remainder by 1000 leaves 0 to 999,
  // printed with three digits, so 42 gives ".042".
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  return buf;
}

}  // namespace

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

std::string RequestLog::Open(bool console, const std::string& file) {
  std::lock_guard lock(mu_);
  console_ = console;
  if (file.empty()) return {};
  std::FILE* f = std::fopen(file.c_str(), "ae");
  if (!f) return "cannot open log file " + file + ": " + std::strerror(errno);
  // The old file is closed only once the new one is open, so a failed call leaves the current log
  // in use.
  if (file_) std::fclose(file_);
  file_ = f;
  return {};
}

void RequestLog::Line(std::string_view text) {
  std::string line = Stamp();
  line += ' ';
  line += text;
  line += '\n';
  std::lock_guard lock(mu_);
  if (console_) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (file_) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
}

}  // namespace botsim
