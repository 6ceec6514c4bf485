// Test helper: running code inside a directory.
#pragma once

#include <string>

namespace asrtest {

// Makes `dir` the working directory until destroyed (the trace log writes its day file there).
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace asrtest
