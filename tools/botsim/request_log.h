// The simulator's log: one line per event, with the local time, on standard output and/or
// appended to a file. Lines from concurrent requests never interleave.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace botsim {

class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // `console`: write to standard output. `file`: append to it when not empty. Returns "" or why
  // the file could not be opened.
  std::string Open(bool console, const std::string& file);
  // Writes "HH:MM:SS.mmm <text>\n" and flushes.
  void Line(std::string_view text);

 private:
  std::mutex mu_;
  bool console_ = false;
  std::FILE* file_ = nullptr;
};

}  // namespace botsim
