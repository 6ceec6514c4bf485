// Readers of the side data that follows a synthesis: highlight, lip-sync and bookmark data, each
// announced by its own reply line ("+HIGHLIGHT_OK n" ...).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "raxonet_internal.h"
#include "receive_data.h"
#include "reply_format.h"

namespace raxonet {
namespace {

// Holds all that differs between the three kinds of side data, so that one reader serves them all.
struct SideKind {
  const char* name;     // the reader's name in its messages
  const char* keyword;  // the reply prefix, with its space
};

constexpr SideKind kBookmark{"RAXOSOCK_BOOKMARK_READ", kBookmarkPrefix};
constexpr SideKind kLipsync{"RAXOSOCK_LIPSYNC_READ", kLipsyncPrefix};
constexpr SideKind kHighlight{"RAXOSOCK_HIGHLIGHT_READ", kHighlightPrefix};

// The code is passed by value, so callers can hand in errno itself before logging takes place.
int Fail(const SideKind& kind, int id, int code, const char* what) {
  plprintf(kLogError, id, "%s : %d: %s: %s\n", kind.name, ErrNum(code), what, ErrText(code));
  errno = code;
  return -1;
}

// Copies the block to a file piece by piece, so memory use does not grow with n: 3000 bytes arrive
// as 1460, 1460 and 80. The return value is n, or -1 with errno set.
int ReceiveToFile(const SideKind& kind, int id, int sock, int timeout, const char* path, int n) {
  FILE* fp = path != nullptr ? std::fopen(path, "wbe") : nullptr;
  if (fp == nullptr) {
    if (path == nullptr) errno = ENOENT;  // no file name: as for an empty one
    return -1;
  }
  char piece[kDataPiece];
  for (int left = n; left > 0;) {
    int want = std::min(left, kDataPiece);
    if (readtn(sock, piece, want, timeout) != want) {
      // fclose may change errno, so the cause is saved before the file is closed.
      int code = errno;
      std::fclose(fp);
      return Fail(kind, id, code, "read data error");
    }
    if (std::fwrite(piece, 1, static_cast<size_t>(want), fp) != static_cast<size_t>(want)) {
      int code = errno;
      std::fclose(fp);
      return Fail(kind, id, code, "write data error");
    }
    left -= want;
  }
  std::fclose(fp);
  errno = 0;
  return n;
}

// Reads one reply line and then the data it announces. A negative size means that target is a file
// path; otherwise target is a memory buffer of size bytes, or null to have one allocated. Returns
// the byte count, or -1 with errno set, and leaves closing the socket to the caller.
int ReadSide(const SideKind& kind, int id, int sock, int timeout, char* replyCopy, char* target,
             int size, char** result) {
  char line[kReplySize];
  if (readtline(sock, line, kReplySize, timeout) < 0)
    return Fail(kind, id, errno, "readtline error");
  if (line[0] == '\0') return Fail(kind, id, kENODATA, "buffer is NULL");
  // The copy is made before cutcrlf can alter the line. replyCopy needs room for up to kReplySize
  // bytes.
  if (replyCopy != nullptr) std::memcpy(replyCopy, line, std::strlen(line) + 1);
  plprintf(kLogTrace, id, "%s : (%s)\n", kind.name, line);

  Reply reply = ClassifyReply(line, kind.keyword);
  if (reply.kind == ReplyKind::kError) {
    // "-ERR 304" leaves -304 in errno, while the message prints 304.
    int code = ServerErrno(reply.value);
    plprintf(kLogError, id, "%s : %d: ERROR Return: %s: Buffer=%s\n", kind.name, ErrNum(code),
             ErrText(code), cutcrlf(line));
    errno = code;
    return -1;
  }
  if (reply.kind != ReplyKind::kCount) {
    plprintf(kLogError, id, "%s : %d: Protocol error: %s: Buffer=%s\n", kind.name, ErrNum(kEPROTO),
             ErrText(kEPROTO), cutcrlf(line));
    errno = kEPROTO;
    return -1;
  }
  int n = reply.value;
  plprintf(kLogTrace, id, "%s : (%d)\n", kind.name, n);
  errno = 0;
  // A count of 0 is a success without data, and *result is left untouched.
  if (n <= 0) return 0;
  plprintf(kLogTrace, id, "%s : (%d)\n", kind.name, size);
  if (size < 0) return ReceiveToFile(kind, id, sock, timeout, target, n);
  // With nowhere to store a buffer, only the count is reported and the data stays unread on the
  // socket.
  if (result == nullptr) return n;

  return ReceiveDataBlock(kind.name, id, sock, timeout, target, size, n, result);
}

// Wraps ReadSide for the exported calls with a different contract: success is 0 whatever the byte
// count, and any failure closes the socket, so the caller must not use or close it again.
int WriteSide(const SideKind& kind, int id, int sock, int timeout, char* replyCopy, char* target,
              int size, char** result) {
  if (ReadSide(kind, id, sock, timeout, replyCopy, target, size, result) >= 0) return 0;
  // close may overwrite errno, so the reader's error is kept across it.
  int code = errno;
  close(sock);
  errno = code;
  return -1;
}

}  // namespace

// This reader and the two after it return the byte count and keep the socket open even on failure,
// unlike the exported Write functions below.
int RAXOSOCK_BOOKMARK_READ(int id, int sock, int timeout, char* replyCopy, char* target, int size,
                           char** result) {
  return ReadSide(kBookmark, id, sock, timeout, replyCopy, target, size, result);
}
int RAXOSOCK_LIPSYNC_READ(int id, int sock, int timeout, char* replyCopy, char* target, int size,
                          char** result) {
  return ReadSide(kLipsync, id, sock, timeout, replyCopy, target, size, result);
}
int RAXOSOCK_HIGHLIGHT_READ(int id, int sock, int timeout, char* replyCopy, char* target, int size,
                            char** result) {
  return ReadSide(kHighlight, id, sock, timeout, replyCopy, target, size, result);
}

}  // namespace raxonet

using namespace raxonet;

// Despite the name, this receives bookmark data from the server. A buffer allocated along the way
// reaches the caller through *result, and the caller must release it.
extern "C" int WriteBookmark(int id, int socket, int timeout, char* replyCopy, char* target,
                             int size, char** result) {
  return WriteSide(kBookmark, id, socket, timeout, replyCopy, target, size, result);
}
extern "C" int WriteLipsync(int id, int socket, int timeout, char* replyCopy, char* target,
                            int size, char** result) {
  return WriteSide(kLipsync, id, socket, timeout, replyCopy, target, size, result);
}
extern "C" int WriteHighlight(int id, int socket, int timeout, char* replyCopy, char* target,
                              int size, char** result) {
  return WriteSide(kHighlight, id, socket, timeout, replyCopy, target, size, result);
}
