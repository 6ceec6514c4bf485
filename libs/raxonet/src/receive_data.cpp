/*
 * Reads a block of known length from a socket, either into the caller's memory or into a new
 * buffer, and hands over that buffer only when the read is complete.
 */
#include "receive_data.h"

#include <cerrno>
#include <cstdlib>

#include "raxonet_internal.h"

namespace raxonet {

int ReceiveDataBlock(const char* who, int id, int sock, int timeout, char* target, int size, int n,
                     char** result) {
  char* buffer = target;
  // A target of exactly n bytes is used as it is, and no terminator is added to it.
  bool allocated = target == nullptr || size < n;
  if (allocated) {
    if (n > kMaxDataBytes) {
      plprintf(kLogError, id, "%s : %d: data of %d bytes is above the limit of %d: %s\n", who,
               ErrNum(kEPROTO), n, kMaxDataBytes, ErrText(kEPROTO));
      errno = kEPROTO;
      return -1;
    }
    // The extra zero byte leaves the data NUL-terminated.
    buffer = static_cast<char*>(std::calloc(static_cast<size_t>(n) + 1, 1));
    if (buffer == nullptr) {
      errno = kENOMEM;
      return -1;
    }
  }
  if (readtn(sock, buffer, n, timeout) != n) {
    // Saved first, because the cleanup and the message may change errno.
    int code = errno;
    if (allocated) std::free(buffer);
    plprintf(kLogError, id, "%s : %d: readn error: %s\n", who, ErrNum(code), ErrText(code));
    errno = code;
    return -1;
  }
  *result = buffer;
  errno = 0;
  return n;
}

}  // namespace raxonet
