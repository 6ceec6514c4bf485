// A zeroed byte buffer whose pages cost no memory until they are written: an idle call must not
// hold its two utterance buffers resident.
//
// The pages come straight from an anonymous mapping rather than from calloc: once glibc has
// freed one buffer of this size it raises its mmap threshold above it, and later callocs of the
// same size are served from the heap, where calloc must clear a reused chunk byte by byte and
// so makes all of its pages resident.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vek {

class VoiceBuffer {
 public:
  explicit VoiceBuffer(std::size_t size);
  ~VoiceBuffer();
  VoiceBuffer(const VoiceBuffer&) = delete;
  VoiceBuffer& operator=(const VoiceBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  // 0 when the system refused the memory (the capture then stores nothing).
  std::size_t size() const { return size_; }

  // Makes the buffer all zero again and hands its written pages back to the system.
  void Reset();

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace vek
