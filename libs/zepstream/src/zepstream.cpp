// The streaming recognition client: eight stateless functions around the caller's socket.
//
// Everything here except the eight ZEP_API functions has internal linkage, and the library is
// built with hidden visibility, so the shared object exports exactly those eight names.
#include "zepstream.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// ---- little-endian fields ------------------------------------------------------------------

void PutInt16(char* at, int v) {
  const auto u = static_cast<unsigned>(v);
  at[0] = static_cast<char>(u & 0xFF);
  at[1] = static_cast<char>((u >> 8) & 0xFF);
}

void PutInt32(char* at, long v) {
  const auto u = static_cast<unsigned long>(v);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

int GetInt16(const unsigned char* at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

// ---- socket helpers ------------------------------------------------------------------------

long MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void SetIoTimeouts(int fd) {
  timeval tv{};
  tv.tv_sec = ZEP_IO_TIMEOUT_MS / 1000;
  tv.tv_usec = (ZEP_IO_TIMEOUT_MS % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects fd to addr, waiting at most ZEP_CONNECT_TIMEOUT_MS, and leaves fd blocking.
bool ConnectBounded(int fd, const sockaddr* addr, socklen_t len) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool ok = connect(fd, addr, len) == 0;
  if (!ok && errno == EINPROGRESS) {
    const long deadline = MonotonicMs() + ZEP_CONNECT_TIMEOUT_MS;
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
      const long left = deadline - MonotonicMs();
      if (left <= 0) break;
      const int n = poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n == 1) {
        int err = 0;
        socklen_t errLen = sizeof err;
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0;
      }
      break;
    }
  }
  if (ok && fcntl(fd, F_SETFL, flags) < 0) ok = false;
  return ok;
}

// Hands the whole block to the socket. One send call carries it unless a signal or the send
// time-out cuts it short; the rest then follows.
int SendBlock(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL | MSG_EOR);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return ZEP_ERR_SEND_FAILED;
    }
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return ZEP_SEND_OK;
}

// One whole-message receive of up to n bytes: the count received, 0 when the server hung up, -1
// on failure or time-out.
ssize_t RecvWaitAll(int fd, char* into, size_t n) {
  for (;;) {
    const ssize_t got = recv(fd, into, n, MSG_WAITALL);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// Prints a received piece the way the console trace shows it: as text, up to a NUL if any.
void TracePiece(FILE* output, const char* piece, ssize_t len) {
  const int textLen = static_cast<int>(strnlen(piece, static_cast<size_t>(len)));
  printf("recv data [ %d ]\n%.*s\n", static_cast<int>(len), textLen, piece);
  fprintf(output, "%.*s\n", textLen, piece);
  fflush(output);
}

}  // namespace

int ZEP_Connect_To_Server(char* server_ip, int server_port) {
  if (server_ip == nullptr || server_port < 0 || server_port > 65535) return ZEP_ERR_RESOLVE;
  char svrPort[16];
  snprintf(svrPort, sizeof svrPort, "%d", server_port);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(server_ip, svrPort, &hints, &answer) != 0) return ZEP_ERR_RESOLVE;

  int sockfd = -1;
  for (addrinfo* a = answer; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (ConnectBounded(fd, a->ai_addr, a->ai_addrlen)) {
      sockfd = fd;
      break;
    }
    close(fd);
  }
  freeaddrinfo(answer);
  if (sockfd < 0) return ZEP_ERR_CONNECT;
  SetIoTimeouts(sockfd);
  return sockfd;
}

int ZEP_Disconnect(int sockfd) { return close(sockfd); }

std::int64_t ZEP_Get_filesize(FILE* fd) {
  if (fd == nullptr) return -1;
  const off_t here = ftello(fd);
  if (here < 0 || fseeko(fd, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(fd);
  const bool rewound = fseeko(fd, 0, SEEK_SET) == 0;
  const off_t start = ftello(fd);
  fseeko(fd, here, SEEK_SET);
  if (end < 0 || !rewound || start < 0) return -1;
  return static_cast<std::int64_t>(end - start);
}

int ZEP_Send_Header_Data(int sockfd, char* User, char* Type) {
  if (User == nullptr || Type == nullptr) return ZEP_ERR_SEND_REFUSED;
  const size_t userLen = strnlen(User, ZEP_MAX_USER_BYTES + 1);
  if (userLen == 0 || userLen > ZEP_MAX_USER_BYTES) return ZEP_ERR_SEND_REFUSED;
  // Type and user must leave room for the NUL in the 64-byte header text.
  const size_t typeLen = strnlen(Type, ZEP_HEADER_TEXT_CAPACITY);
  if (ZEP_HEADER_FIXED_BYTES + typeLen + userLen >= ZEP_HEADER_TEXT_CAPACITY) {
    return ZEP_ERR_SEND_REFUSED;
  }

  printf("type : %s\n", Type);

  char strHeader[ZEP_HEADER_TEXT_CAPACITY];
  const int textLen = snprintf(strHeader, sizeof strHeader,
                               "SLANG=UTF-8&FTYPE=%s&USER=%s&PARTIAL=FALSE", Type, User);
  if (textLen < 0 || textLen >= ZEP_HEADER_TEXT_CAPACITY) return ZEP_ERR_SEND_REFUSED;

  char headerBuf[2 + ZEP_HEADER_TEXT_CAPACITY] = {};
  PutInt16(headerBuf, textLen);
  memcpy(headerBuf + 2, strHeader, static_cast<size_t>(textLen));
  return SendBlock(sockfd, headerBuf, static_cast<size_t>(textLen) + 2);
}

int ZEP_Send_Audio_Data(int sockfd, char* data, short len) {
  if (data == nullptr || len < 0) return ZEP_ERR_SEND_REFUSED;
  return SendBlock(sockfd, data, static_cast<size_t>(len) + ZEP_BLOCK_HEAD_BYTES);
}

int ZEP_Send_Final_Data(int sockfd, char* data, int sample_rate, int type) {
  if (data == nullptr) return ZEP_ERR_SEND_REFUSED;
  const auto speechFrame = static_cast<std::int16_t>(sample_rate / 160);
  PutInt32(data, -1);
  PutInt16(data + 4, speechFrame);
  return SendBlock(sockfd, data, static_cast<size_t>(ZEP_Final_Block_Bytes(type)));
}

int ZEP_Recv_Header_Data(int sockfd, int* code, int* size) {
  if (code == nullptr || size == nullptr) return ZEP_ERR_RECV_HEAD;
  unsigned char recvbuf[4] = {};
  size_t have = 0;
  while (have < sizeof recvbuf) {
    const ssize_t got =
        RecvWaitAll(sockfd, reinterpret_cast<char*>(recvbuf) + have, sizeof recvbuf - have);
    if (got <= 0) {
      *code = 0;
      *size = 0;
      return ZEP_ERR_RECV_HEAD;
    }
    have += static_cast<size_t>(got);
  }
  *code = GetInt16(recvbuf);
  *size = GetInt16(recvbuf + 2);
  return ZEP_RECV_HEAD_OK;
}

int ZEP_Recv_Recog_Data(int sockfd, int size, char* result, FILE* output) {
  if (result == nullptr || size < 0 || size > ZEP_MAX_RESULT_BYTES) return ZEP_ERR_RECV;
  char rst_buff[ZEP_RESULT_BUFFER_BYTES] = {};
  int remain = size;
  while (remain > 0) {
    char* piece = rst_buff + (size - remain);
    const ssize_t recv_len = RecvWaitAll(sockfd, piece, static_cast<size_t>(remain));
    // A server that hangs up early gives 0 for ever: that ends the receive like a failure.
    if (recv_len <= 0) return ZEP_ERR_RECV;
    if (output != nullptr) TracePiece(output, piece, recv_len);
    remain -= static_cast<int>(recv_len);
    if (remain > 0) fflush(stdout);
  }
  rst_buff[size] = '\0';
  strcpy(result, rst_buff);
  return ZEP_RECV_OK;
}
