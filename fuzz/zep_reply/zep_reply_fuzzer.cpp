// Feeds arbitrary server bytes to ZEP_Recv_Header_Data and ZEP_Recv_Recog_Data through a real
// socket pair, the way a client reads a reply. Input: one control byte (bit 0: pass an output
// file), then the bytes the "server" sends before hanging up.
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FILE* output = (data[0] & 1) != 0 ? gSink : nullptr;
  ++data;
  --size;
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
