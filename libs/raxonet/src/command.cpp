// One exchange on a connection: a request (and an upload file), one reply line, and the data it
// announces, into a file or a buffer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "raxonet_internal.h"
#include "receive_data.h"
#include "reply_format.h"

namespace raxonet {
namespace {

int Fail(int id, int code, const char* format) {
  plprintf(kLogError, id, format, ErrNum(code), ErrText(code));
  errno = code;
  return -1;
}

// Sends the upload file in pieces as read; 0 when every byte of it went out.
int SendUpload(int id, int sock, const char* path) {
  int64_t size = file_size(path);
  if (path == nullptr || size <= 0) return 0;  // nothing to send is not an error
  int code = 0;                                // errno of the last failing call
  int64_t sent = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    code = errno;
  } else {
    char piece[kUploadPiece];
    for (;;) {
      ssize_t n = read(fd, piece, sizeof piece);
      if (n < 0) code = errno;
      if (n <= 0) break;
      if (writesockn(sock, piece, static_cast<int>(n)) != n) {
        code = errno;
        break;
      }
      sent += n;
    }
    close(fd);
  }
  if (sent == size) return 0;
  // A file that shrank or grew while being sent fails without any failing call: report an I/O
  // error rather than a stale errno.
  return Fail(id, code != 0 ? code : kEIO, "RAXOSOCK_COMMAND : %d: write file error: %s\n");
}

int WriteAll(int fd, const char* data, int length) {
  int done = 0;
  while (done < length) {
    ssize_t n = write(fd, data + done, static_cast<size_t>(length - done));
    if (n > 0) {
      done += static_cast<int>(n);
    } else if (n < 0 && errno == EAGAIN) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

// Receives n bytes into a new file (mode 0644) in pieces of at most 1460 bytes.
int ReceiveToFile(int id, int sock, int timeout, const char* path, int n) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  char piece[kDataPiece];
  for (int left = n; left > 0;) {
    int want = std::min(left, kDataPiece);
    if (readtn(sock, piece, want, timeout) != want) {
      int code = errno;
      close(fd);
      return Fail(id, code, "RAXOSOCK_COMMAND : %d: read data error: %s\n");
    }
    if (WriteAll(fd, piece, want) != want) {
      int code = errno;
      close(fd);
      return Fail(id, code, "RAXOSOCK_COMMAND : %d: write data error: %s\n");
    }
    left -= want;
  }
  close(fd);
  errno = 0;
  return n;
}

}  // namespace

int RAXOSOCK_COMMAND(int id, int sock, const char* request, const char* uploadPath, int timeout,
                     char* replyCopy, char* dataTarget, int dataSize, char** dataResult) {
  if (dataSize < 0 && dataTarget == nullptr)
    return Fail(id, kEINVAL, "RAXOSOCK_COMMAND : %d: invalid size: %s\n");
  if (request == nullptr) request = "";
  plprintf(kLogTrace, id, "RAXOSOCK_COMMAND : writesockn: %s\n", request);
  int length = static_cast<int>(std::strlen(request));
  if (writesockn(sock, request, length) != length)
    return Fail(id, errno, "RAXOSOCK_COMMAND : %d: write header error: %s\n");
  errno = 0;
  if (SendUpload(id, sock, uploadPath) < 0) return -1;

  char line[kReplySize];
  if (readtline(sock, line, kReplySize, timeout) < 0)
    return Fail(id, errno, "RAXOSOCK_COMMAND : %d: readtline error: %s\n");
  if (line[0] == '\0') return Fail(id, kENODATA, "RAXOSOCK_COMMAND : %d: buffer is NULL: %s\n");
  if (replyCopy != nullptr) std::memcpy(replyCopy, line, std::strlen(line) + 1);
  plprintf(kLogTrace, id, "RAXOSOCK_COMMAND : (%s)\n", line);

  Reply reply = ClassifyReply(line, kOkPrefix);
  if (reply.kind == ReplyKind::kError) {
    int code = ServerErrno(reply.value);
    plprintf(kLogError, id, "RAXOSOCK_COMMAND : %d: ERROR Return: %s: Buffer=%s\n", ErrNum(code),
             ErrText(code), cutcrlf(line));
    errno = code;
    return -1;
  }
  if (reply.kind != ReplyKind::kCount) {
    plprintf(kLogError, id, "RAXOSOCK_COMMAND : %d: Protocol error: %s: Buffer=%s\n",
             ErrNum(kEPROTO), ErrText(kEPROTO), cutcrlf(line));
    errno = kEPROTO;
    return -1;
  }
  int n = reply.value;
  errno = 0;
  if (n <= 0) return 0;
  if (dataSize < 0) return ReceiveToFile(id, sock, timeout, dataTarget, n);
  if (dataResult == nullptr) return n;  // the data stays on the connection for the caller

  return ReceiveDataBlock("RAXOSOCK_COMMAND", id, sock, timeout, dataTarget, dataSize, n,
                          dataResult);
}

}  // namespace raxonet

using namespace raxonet;

extern "C" int SendSocketCommand(int id, int socket, const char* request, const char* uploadPath,
                                 int timeout, char* replyCopy, char* dataTarget, int dataSize,
                                 char** dataResult) {
  int n = RAXOSOCK_COMMAND(id, socket, request, uploadPath, timeout, replyCopy, dataTarget,
                           dataSize, dataResult);
  if (n == -1) {
    int code = errno;
    close(socket);
    errno = code;
  }
  return n;
}

extern "C" void RAXONET_FREE(void* buffer) { std::free(buffer); }
