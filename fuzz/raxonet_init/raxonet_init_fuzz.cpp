// Fuzzes the INIT reply: the input is the reply's data, announced by a "+OK n" line and read by
// the real INIT exchange over a socket pair (local buffer or allocated one), then cut into the
// version and the voice values.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "raxonet_internal.h"
#include "reply_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string copy = bytes;
  raxonet::InitValues values{};
  raxonet::ParseInitReply(copy.data(), &values);
  if (size > 65536) return 0;

  std::string reply = "+OK " + std::to_string(size) + "\r\n" + bytes;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return 0;
  if (send(pair[1], reply.data(), reply.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(reply.size())) {
    shutdown(pair[1], SHUT_WR);
    char local[raxonet::kLineSize];
    char* allocated = nullptr;
    char* got = raxonet::InitExchange(pair[0], 0, 0, 0, local, &allocated);
    if (got != nullptr) {
      if (raxonet::ParseInitReply(got, &values) < 0 && values.version == nullptr) std::abort();
      std::free(allocated);
      close(pair[0]);
    }
  } else {
    close(pair[0]);
  }
  close(pair[1]);
  return 0;
}
