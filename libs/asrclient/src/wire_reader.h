// Bounded reading of a binary payload: little-endian integers and floats and raw text bytes.
// Every read checks the bytes left first, so a decoder can never run past the received body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace asr {

class WireReader {
 public:
  WireReader(const unsigned char* data, size_t size) : p_(data), left_(size) {}

  size_t remaining() const { return left_; }

  bool i64(int64_t* out) {
    uint64_t v;
    if (!le(&v, 8)) {
      return false;
    }
    *out = static_cast<int64_t>(v);
    return true;
  }

  bool i32(int32_t* out) {
    uint64_t v;
    if (!le(&v, 4)) {
      return false;
    }
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }

  bool u32(uint32_t* out) {
    uint64_t v;
    if (!le(&v, 4)) {
      return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  }

  bool f32(float* out) {
    uint32_t bits;
    if (!u32(&bits)) {
      return false;
    }
    static_assert(sizeof bits == sizeof *out, "IEEE-754 single precision");
    memcpy(out, &bits, sizeof bits);
    return true;
  }

  bool f64(double* out) {
    uint64_t v;
    if (!le(&v, 8)) {
      return false;
    }
    static_assert(sizeof v == sizeof *out, "IEEE-754 double precision");
    memcpy(out, &v, sizeof v);
    return true;
  }

  // Hands out the next n bytes in place.
  bool bytes(size_t n, const unsigned char** out) {
    if (n > left_) {
      return false;
    }
    *out = p_;
    p_ += n;
    left_ -= n;
    return true;
  }

  // A count of entries of at least minEntrySize bytes each that the rest of the payload can
  // actually hold: negative or impossible counts are refused before anything is allocated.
  bool count(int64_t* out, size_t minEntrySize) {
    int64_t n;
    if (!i64(&n) || n < 0 || static_cast<uint64_t>(n) > left_ / minEntrySize) {
      return false;
    }
    *out = n;
    return true;
  }

 private:
  bool le(uint64_t* out, size_t n) {
    if (n > left_) {
      return false;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      v |= static_cast<uint64_t>(p_[i]) << (8 * i);
    }
    p_ += n;
    left_ -= n;
    *out = v;
    return true;
  }

  const unsigned char* p_;
  size_t left_;
};

}  // namespace asr
