#include "stt/voice_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace vek {

VoiceBuffer::VoiceBuffer(std::size_t size) {
  if (size == 0) return;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) {
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    mapped_ = true;
    return;
  }
  p = std::calloc(size, 1);  // still zeroed; only the residency promise is lost
  if (p) {
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
  }
}

VoiceBuffer::~VoiceBuffer() {
  if (!data_) return;
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    std::free(data_);
  }
}

void VoiceBuffer::Reset() {
  if (!data_) return;
  // A private anonymous mapping reads as zero again after MADV_DONTNEED, and its pages are freed.
  if (mapped_ && ::madvise(data_, size_, MADV_DONTNEED) == 0) return;
  std::memset(data_, 0, size_);
}

}  // namespace vek
