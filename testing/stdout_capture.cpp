/*
 * Points descriptor 1 at a temporary file, so that writes bypassing stdio are caught too, until
 * Finish restores it and reads the file back.
 */
#include "stdout_capture.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vektest {

StdoutCapture::StdoutCapture() {
  // Text buffered before the capture must reach the old output, or it would end up in the file.
  std::fflush(stdout);
  std::string name = (std::filesystem::temp_directory_path() / "vekcapture-XXXXXX").string();
  file_ = mkstemp(name.data());
  if (file_ >= 0) unlink(name.c_str());
  saved_ = dup(1);
  if (file_ < 0 || saved_ < 0 || dup2(file_, 1) < 0) throw std::runtime_error("capture failed");
}

StdoutCapture::~StdoutCapture() { Finish(); }

std::string StdoutCapture::Finish() {
  if (saved_ < 0) return text_;
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
  saved_ = -1;
  lseek(file_, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
  close(file_);
  return text_;
}

}  // namespace vektest
