// Building request frames: the text head and the little-endian binary payload, in one zero-filled
// buffer that is handed to one send call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace asr {

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};
using CBuffer = std::unique_ptr<char[], FreeDeleter>;

// Appends payload items behind the keyword. Writes never run past the space the request
// reserved for its payload (a short write leaves the rest zero, as the buffer came).
class PayloadWriter {
 public:
  PayloadWriter(char* at, size_t size) : p_(at), left_(size) {}
  void i64(int64_t v);
  void i32(int32_t v);
  void f32(float v);
  // `len` bytes of `text`, stopping early at its terminator; the rest of the field stays zero.
  void textPadded(const char* text, size_t len);
  void bytes(const void* data, size_t len);
  void skip(size_t len);  // zero bytes (the buffer is zero-filled already)

 private:
  char* p_;
  size_t left_;
};

class Request;

// The phonics text request "SET_PHONICS:" under `subType` ('P' setting, 'O' with a partial result
// in return): L, the L text bytes (zero-padded) and 8 zero bytes. Not ok() for a negative or
// oversized L, or a missing text.
Request phonicsRequest(int64_t sock, char subType, int64_t len, const char* text);

class Request {
 public:
  // "%06d C %10d <word>": a control request.
  static Request control(int64_t sock, const char* word);
  // A keyword-less query: "%06d D %10d " with LENG 4, then ' ', subType, ' ' and a zero byte.
  static Request query(int64_t sock, char subType);
  // "%06d D %10d  <subType> %10d <keyword>" followed by room for payloadSize bytes.
  static Request data(int64_t sock, char subType, int64_t leng, int64_t subLen, const char* keyword,
                      size_t payloadSize);

  bool ok() const { return buf_ != nullptr; }
  const char* bytes() const { return buf_.get(); }
  // The whole request is followed by a zero byte, so a control request prints as text.
  const char* text() const { return buf_.get(); }
  size_t size() const { return size_; }
  PayloadWriter payload() { return PayloadWriter(buf_.get() + textSize_, size_ - textSize_); }
  void release() {
    buf_.reset();
    size_ = 0;
  }

 private:
  CBuffer buf_;
  size_t size_ = 0;
  size_t textSize_ = 0;
};

}  // namespace asr
