// Socket primitives: bounded waits on one non-blocking socket, exact-length receives, reply
// lines, and the non-blocking connect.
//
// Waits use poll rather than select so that socket numbers above FD_SETSIZE (a process with a
// thousand open channels) are safe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "raxonet_internal.h"

namespace raxonet {
namespace {

// The server's time-outs are "t seconds plus t microseconds"; a negative one means no wait.
timespec WaitFor(int timeout) {
  long long t = timeout < 0 ? 0 : timeout;
  long long us = t * 1000000LL + t;
  return timespec{static_cast<time_t>(us / 1000000LL), static_cast<long>((us % 1000000LL) * 1000)};
}

// 1: the socket is ready for `events`; 0: nothing within the wait; -1: the wait failed.
int WaitReady(int sock, short events, int timeout) {
  pollfd p{sock, events, 0};
  timespec ts = WaitFor(timeout);
  return ppoll(&p, 1, &ts, nullptr);
}

int ResolverCode(int eai) {
  switch (eai) {
    case EAI_NONAME:
      return kNoSuchHost;
    case EAI_AGAIN:
      return kTryAgainHost;
    case EAI_FAIL:
      return kNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return kNoData;
#endif
    default:
      return kNoAddress;
  }
}

int FailClosed(int sock, int code, const char* format) {
  close(sock);
  plprintf(kLogError, -1, format, ErrNum(code), ErrText(code));
  errno = code;
  return -1;
}

}  // namespace

void delay(int microseconds) {
  timeval tv{microseconds / 1000000, microseconds % 1000000};
  select(0, nullptr, nullptr, nullptr, &tv);
}

int writesockn(int sock, const char* data, int length) {
  if (length <= 0) return 0;
  int sent = 0;
  while (sent < length) {
    ssize_t n = send(sock, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket buffer is full: wait until the server takes more, but not for ever.
      int ready = WaitReady(sock, POLLOUT, kWriteStallSeconds);
      if (ready == 0) errno = kETIME;
      if (ready <= 0) return -1;
      continue;
    }
    return -1;
  }
  return sent;
}

int readtn(int sock, char* buffer, int count, int timeout) {
  if (count <= 0) return 0;
  int got = 0;
  while (got < count) {
    int ready = WaitReady(sock, POLLIN, timeout);
    if (ready == 0) {
      errno = kETIME;
      return -1;
    }
    if (ready > 0) {
      ssize_t n = recv(sock, buffer + got, static_cast<size_t>(count - got), 0);
      if (n > 0) {
        got += static_cast<int>(n);
        continue;
      }
      if (n == 0) {
        errno = kECONNRESET;
        return -1;
      }
    }
    if (errno == EAGAIN || errno == ENOBUFS) {
      delay(10);
      continue;
    }
    return -1;
  }
  return count;
}

int readtline(int sock, char* buffer, int size, int timeout) {
  if (buffer == nullptr || size <= 0) {
    errno = kEINVAL;
    return -1;
  }
  int stored = 0;
  while (stored < size - 1) {
    char c = 0;
    if (readtn(sock, &c, 1, timeout) != 1) {
      buffer[stored] = '\0';
      return -1;
    }
    buffer[stored++] = c;
    if (c == '\n') break;
  }
  buffer[stored] = '\0';
  return stored;
}

int RAXOSOCK_CONNECT(const char* host, const char* port, int timeout) {
  if (host == nullptr || port == nullptr) {
    plprintf(kLogError, -1, "RAXOSOCK_CONNECT: %d: host or port is NULL: %s\n", ErrNum(kEINVAL),
             ErrText(kEINVAL));
    errno = kEINVAL;
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::strtol(port, nullptr, 10)));
  if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
    // Not a dotted quad: resolve the name (thread-safe resolver) and take the first address.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
      int code = rc != 0 ? ResolverCode(rc) : kNoAddress;
      plprintf(kLogError, -1, "RAXOSOCK_CONNECT: %d: gethostbyname error: %s\n", ErrNum(code),
               ErrText(code));
      errno = code;
      return -1;
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
  }
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    int code = errno;
    plprintf(kLogError, -1, "RAXOSOCK_CONNECT: %d: socket error: %s\n", ErrNum(code),
             ErrText(code));
    errno = code;
    return -1;
  }
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
    return FailClosed(sock, errno, "RAXOSOCK_CONNECT: %d: fcntl error: %s\n");
  linger lg{1, 0};  // closing resets the connection at once
  if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
    return FailClosed(sock, errno, "RAXOSOCK_CONNECT: %d: setsockopt SO_LINGER error: %s\n");
  int one = 1;
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
    return FailClosed(sock, errno, "RAXOSOCK_CONNECT: %d: setsockopt SO_REUSEADDR error: %s\n");
  // A request is often a short line followed at once by its payload: send each without waiting
  // for the server's acknowledgement of the previous one. Best effort; nothing depends on it.
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return sock;
  int code = errno;
  if (code == EINPROGRESS || code == EALREADY || code == EAGAIN) {
    int ready = WaitReady(sock, POLLOUT, timeout);
    if (ready > 0) {
      int pending = 0;
      socklen_t len = sizeof pending;
      if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &len) < 0) pending = errno;
      if (pending == 0) return sock;
      code = pending;
    } else {
      code = ready == 0 ? kETIMEDOUT : errno;
    }
  }
  return FailClosed(sock, code, "RAXOSOCK_CONNECT: %d: connect error: %s\n");
}

}  // namespace raxonet

extern "C" int CloseSocketMultiOS(int socket) { return close(socket); }
