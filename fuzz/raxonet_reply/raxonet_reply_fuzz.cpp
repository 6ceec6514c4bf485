// Fuzzes the decoding of TTS server reply lines: the classification of a line, and the real
// exchange (line read byte by byte, cut at 1458 bytes, announced data read into a buffer) over a
// socket pair fed with the input.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "raxonet_internal.h"
#include "reply_format.h"

namespace {

constexpr int kMaxAnnounced = 1 << 20;  // larger counts would only test the allocator

// The reply line the library will read from `bytes`: up to a LF, at most 1458 bytes, as a C
// string.
std::string FirstLine(const std::string& bytes) {
  std::size_t end = std::min<std::size_t>(bytes.size(), 1458);
  std::size_t lf = bytes.find('\n');
  if (lf != std::string::npos && lf < end) end = lf + 1;
  std::string line = bytes.substr(0, end);
  return line.substr(0, std::strlen(line.c_str()));
}

bool Feed(const std::string& bytes, int pair[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return false;
  if (!bytes.empty() && send(pair[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(bytes.size())) {
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  shutdown(pair[1], SHUT_WR);  // after the input the peer has closed: no read ever waits
  return true;
}

void Classify(const std::string& line) {
  for (const char* prefix : {raxonet::kOkPrefix, raxonet::kHighlightPrefix, raxonet::kLipsyncPrefix,
                             raxonet::kBookmarkPrefix}) {
    raxonet::Reply r = raxonet::ClassifyReply(line.c_str(), prefix);
    if (r.kind == raxonet::ReplyKind::kError) {
      int number = RAXONET_ERRNO(raxonet::ServerErrno(r.value));
      if (RAXONET_STRERR(number) == nullptr) std::abort();
    }
  }
  std::string copy = line;
  raxonet::cutcrlf(copy.data());
  copy = line;
  float elapsed = 0;
  GetElapsedTime(copy.data(), &elapsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string line = FirstLine(bytes);
  Classify(line);
  if (size > 65536) return 0;

  raxonet::Reply ok = raxonet::ClassifyReply(line.c_str(), raxonet::kOkPrefix);
  if (ok.kind != raxonet::ReplyKind::kCount || ok.value <= kMaxAnnounced) {
    int pair[2];
    if (Feed(bytes, pair)) {
      char reply[1460];
      char target[1460];
      char* result = nullptr;
      int n = raxonet::RAXOSOCK_COMMAND(-1, pair[0], "STAT\r\n", nullptr, 0, reply, target,
                                        sizeof target, &result);
      if (n > 0 && result != target) std::free(result);
      close(pair[0]);
      close(pair[1]);
    }
  }
  raxonet::Reply side = raxonet::ClassifyReply(line.c_str(), raxonet::kHighlightPrefix);
  if (side.kind != raxonet::ReplyKind::kCount || side.value <= kMaxAnnounced) {
    int pair[2];
    if (Feed(bytes, pair)) {
      char target[64];
      char* result = nullptr;
      int n =
          raxonet::RAXOSOCK_HIGHLIGHT_READ(-1, pair[0], 0, nullptr, target, sizeof target, &result);
      if (n > 0 && result != target) std::free(result);
      close(pair[0]);
      close(pair[1]);
    }
  }
  return 0;
}
