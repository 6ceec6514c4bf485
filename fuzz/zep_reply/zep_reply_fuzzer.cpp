// Feeds server bytes to ZEP_Recv_Header_Data and ZEP_Recv_Recog_Data through a real socket pair,
// the way a client reads a reply. Input: one control byte, then
//   bit 1 set:   the bytes the "server" sends as they are (heads of any shape);
//   bit 1 clear: a reply built from the input, so that most inputs get past the head: two bytes
//                of result code, one byte choosing the announced length (bits 0-1: the text's
//                own length, longer than the text, negative, or above the limit; bits 2-7: by how
//                much), then the text;
// bit 0 of the control byte passes an output file.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zepstream.h"

namespace {

FILE* gSink = nullptr;
constexpr std::size_t kMaxInput = 8192;  // well inside a socket pair's buffer
constexpr std::size_t kGuard = 32;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library traces received text on standard output; keep the fuzzer's console quiet.
  Check(std::freopen("/dev/null", "w", stdout) != nullptr);
  gSink = std::fopen("/dev/null", "w");
  Check(gSink != nullptr);
  return 0;
}

namespace {

// The reply a server would send for the structured form of the input.
std::size_t BuildReply(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  if (n < 3) return 0;
  const int mode = in[2] & 3;
  const int by = in[2] >> 2;
  const std::size_t textLength = n - 3 < static_cast<std::size_t>(ZEP_MAX_RESULT_BYTES)
                                     ? n - 3
                                     : static_cast<std::size_t>(ZEP_MAX_RESULT_BYTES);
  int announced = static_cast<int>(textLength);
  if (mode == 1) announced += 1 + by;                    // the server hangs up early
  if (mode == 2) announced = -1 - by;                    // a negative length
  if (mode == 3) announced = ZEP_MAX_RESULT_BYTES + by;  // at or above the limit
  const auto length = static_cast<std::uint16_t>(static_cast<std::int16_t>(announced));
  out[0] = in[0];
  out[1] = in[1];
  out[2] = static_cast<std::uint8_t>(length & 0xFF);
  out[3] = static_cast<std::uint8_t>(length >> 8);
  std::memcpy(out + 4, in + 3, textLength);
  return 4 + textLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
  if (inputSize == 0) return 0;
  FILE* output = (input[0] & 1) != 0 ? gSink : nullptr;
  const bool raw = (input[0] & 2) != 0;
  ++input;
  --inputSize;
  static std::uint8_t built[4 + ZEP_MAX_RESULT_BYTES];
  const std::uint8_t* data = input;
  std::size_t size = inputSize;
  if (!raw) {
    size = BuildReply(input, inputSize, built);
    data = built;
  }
  if (size > kMaxInput) size = kMaxInput;

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  Check(write(sv[1], data, size) == static_cast<ssize_t>(size));
  close(sv[1]);

  int code = 0;
  int len = 0;
  const int head = ZEP_Recv_Header_Data(sv[0], &code, &len);
  Check(head == ZEP_RECV_HEAD_OK || head == ZEP_ERR_RECV_HEAD);
  Check(code >= -32768 && code <= 32767 && len >= -32768 && len <= 32767);
  if (head != ZEP_RECV_HEAD_OK) Check(code == 0 && len == 0);

  char result[ZEP_RESULT_BUFFER_BYTES + kGuard];
  std::memset(result, 'g', sizeof result);
  std::strcpy(result, "kept");
  const int rc = ZEP_Recv_Recog_Data(sv[0], len, result, output);
  close(sv[0]);
  if (rc == ZEP_RECV_OK) {
    Check(len >= 0 && len <= ZEP_MAX_RESULT_BYTES);
    Check(std::strlen(result) <= static_cast<std::size_t>(len));
    if (head == ZEP_RECV_HEAD_OK) {
      // The text is what followed the head, up to its first NUL.
      Check(size >= 4 + static_cast<std::size_t>(len));
      Check(std::memcmp(result, data + 4, std::strlen(result)) == 0);
    }
  } else {
    Check(rc == ZEP_ERR_RECV && std::strcmp(result, "kept") == 0);
  }
  for (std::size_t i = ZEP_RESULT_BUFFER_BYTES; i < sizeof result; ++i) Check(result[i] == 'g');
  return 0;
}
