/*
 * Builds each request in one zero-filled buffer: a fixed-width text head, then for data requests a
 * keyword and a little-endian payload. The Request factories work out the total size first, print
 * the text and compare snprintf's count with what they expect; a refused argument or a mismatch
 * gives an empty Request, so ok() must be tested before payload(). The PayloadWriter from
 * payload() starts right behind the keyword, as phonicsRequest uses it.
 */
#include "request.h"

#include <cstdio>
#include <cstring>

#include "frame_format.h"

namespace asr {

namespace {

// Descriptor numbers print in the 6-digit CHID field; larger ones would shift the frame.
constexpr int64_t kMaxChid = 999999;

// Shifting gives the same byte order on every host: 351 (0x15f) is written as 5f 01, then zeros.
void putLE(char* at, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    at[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  }
}

}  // namespace

void PayloadWriter::i64(int64_t v) {
  if (left_ < 8) {
    // Giving up the remaining space turns later writes into no-ops, so a smaller item cannot slip
    // in where a larger one did not fit.
    left_ = 0;
    return;
  }
  putLE(p_, static_cast<uint64_t>(v), 8);
  p_ += 8;
  left_ -= 8;
}

void PayloadWriter::i32(int32_t v) {
  if (left_ < 4) {
    left_ = 0;
    return;
  }
  putLE(p_, static_cast<uint32_t>(v), 4);
  p_ += 4;
  left_ -= 4;
}

void PayloadWriter::f32(float v) {
  uint32_t bits;
  static_assert(sizeof bits == sizeof v, "IEEE-754 single precision");
  memcpy(&bits, &v, sizeof bits);
  i32(static_cast<int32_t>(bits));
}

void PayloadWriter::textPadded(const char* text, size_t len) {
  if (len > left_) {
    len = left_;
  }
  // strnlen stops at len, so a text that fills its field needs no terminator; a null text leaves
  // the field zero.
  const size_t n = text == nullptr ? 0 : strnlen(text, len);
  if (n > 0) {
    memcpy(p_, text, n);
  }
  p_ += len;
  left_ -= len;
}

void PayloadWriter::bytes(const void* data, size_t len) {
  if (len > left_) {
    len = left_;
  }
  if (len > 0 && data != nullptr) {
    memcpy(p_, data, len);
  }
  p_ += len;
  left_ -= len;
}

void PayloadWriter::skip(size_t len) {
  if (len > left_) {
    len = left_;
  }
  p_ += len;
  left_ -= len;
}

Request Request::control(int64_t sock, const char* word) {
  Request r;
  if (sock < 0 || sock > kMaxChid || word == nullptr) {
    return r;
  }
  const size_t wordLen = strlen(word);
  const size_t total = frame::kHeadSize + wordLen;
  r.buf_.reset(static_cast<char*>(calloc(total + 1, 1)));
  if (!r.buf_) {
    return r;
  }
  const int n = snprintf(r.buf_.get(), total + 1, "%06d C %10d %s", static_cast<int>(sock),
                         static_cast<int>(wordLen), word);
  // OPEN must print 20 + 4 = 24 characters. Any other count means the format and kHeadSize
  // disagree, and the frame would be shifted.
  if (n < 0 || static_cast<size_t>(n) != total) {
    r.buf_.reset();
    return r;
  }
  r.size_ = total;
  r.textSize_ = total;
  return r;
}

Request Request::query(int64_t sock, char subType) {
  Request r;
  if (sock < 0 || sock > kMaxChid) {
    return r;
  }
  // The four bytes are a space, subType, a space and the zero byte, which snprintf does not count:
  // hence total - 1 below.
  const size_t total = frame::kHeadSize + 4;
  r.buf_.reset(static_cast<char*>(calloc(total + 1, 1)));
  if (!r.buf_) {
    return r;
  }
  // The zero byte that ends the request is the one snprintf writes.
  const int n =
      snprintf(r.buf_.get(), total + 1, "%06d D %10d  %c ", static_cast<int>(sock), 4, subType);
  if (n < 0 || static_cast<size_t>(n) != total - 1) {
    r.buf_.reset();
    return r;
  }
  r.size_ = total;
  r.textSize_ = total;
  return r;
}

Request Request::data(int64_t sock, char subType, int64_t leng, int64_t subLen, const char* keyword,
                      size_t payloadSize) {
  Request r;
  if (sock < 0 || sock > kMaxChid || keyword == nullptr || leng < 0 || subLen < 0 ||
      leng > frame::kMaxPayloadSize + 1024 || subLen > frame::kMaxPayloadSize + 1024 ||
      payloadSize > static_cast<size_t>(frame::kMaxPayloadSize) + 1024) {
    return r;
  }
  const size_t textSize = frame::kDataTextSize + strlen(keyword);
  const size_t total = textSize + payloadSize;
  r.buf_.reset(static_cast<char*>(calloc(total + 1, 1)));
  if (!r.buf_) {
    return r;
  }
  // snprintf's terminator lands on the first payload byte, which the payload then overwrites.
  const int n =
      snprintf(r.buf_.get(), textSize + 1, "%06d D %10d  %c %10d %s", static_cast<int>(sock),
               static_cast<int>(leng), subType, static_cast<int>(subLen), keyword);
  if (n < 0 || static_cast<size_t>(n) != textSize) {
    r.buf_.reset();
    return r;
  }
  r.size_ = total;
  r.textSize_ = textSize;
  return r;
}

Request phonicsRequest(int64_t sock, char subType, int64_t len, const char* text) {
  if (len < 0 || len > frame::kMaxPayloadSize || (len > 0 && text == nullptr)) {
    return Request();
  }
  // The 12-byte keyword, 8 length bytes and 8 zero bytes make subLen len + 28; LENG adds the 14
  // characters between the head and the keyword. A 4-byte text gives 46 and 32.
  Request request = Request::data(sock, subType, len + 42, len + 28,
                                  "SET_PHONICS:", static_cast<size_t>(len) + 16);
  if (request.ok()) {
    PayloadWriter out = request.payload();
    out.i64(len);
    out.textPadded(text, static_cast<size_t>(len));
  }
  return request;
}

}  // namespace asr
