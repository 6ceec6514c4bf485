// Captures what the process writes to its standard output (descriptor 1) while the value lives.
#pragma once

#include <string>

namespace vektest {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Stops capturing (if still capturing) and returns everything written meanwhile.
  std::string Finish();

 private:
  int saved_ = -1;
  int file_ = -1;
  std::string text_;
};

}  // namespace vektest
