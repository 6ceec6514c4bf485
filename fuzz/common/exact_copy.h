// The fuzz input after its first byte (which chooses the decoder), copied into a buffer of exactly
// its size: a read past the body is a heap overflow the sanitizer reports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzzing {

class ExactCopy {
 public:
  ExactCopy(const uint8_t* data, size_t size)
      : size_(size), data_(static_cast<char*>(malloc(size == 0 ? 1 : size))) {
    if (size > 0) memcpy(data_, data, size);
  }
  ~ExactCopy() { free(data_); }
  ExactCopy(const ExactCopy&) = delete;
  ExactCopy& operator=(const ExactCopy&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  char* data_;
};

}  // namespace fuzzing
