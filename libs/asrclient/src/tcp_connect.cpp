#include "tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "asr_internal.h"

namespace asr {

namespace {

struct AddrList {
  addrinfo* head = nullptr;
  ~AddrList() {
    if (head != nullptr) {
      freeaddrinfo(head);
    }
  }
};

bool setBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    return false;
  }
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, wanted) == 0;
}

// Closes fd, logs `format` with the saved errno and its text, and gives -1.
int failWith(int fd, const char* format) {
  const int err = errno;
  close(fd);
  ASR_LOG_TRAC(fd, 'E', format, err, strerror(err));
  return -1;
}

// Linger off and address reuse on, as the server side expects of its clients.
int setOptions(int fd) {
  if (!setBlocking(fd, false)) {
    return failWith(fd, "[ ASR_SVC_OPEN ] : %d: fcntl error: %s\n");
  }
  linger lin{0, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin) != 0) {
    return failWith(fd, "[ ASR_SVC_OPEN ] : %d: setsockopt SO_LINGER error: %s\n");
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return failWith(fd, "[ ASR_SVC_OPEN ] : %d: setsockopt SO_REUSEADDR error: %s\n");
  }
  return fd;
}

// Waits for a connect in progress; -1 after closing fd on time-out or error.
int awaitConnect(int fd, int64_t connTimeout) {
  using Clock = std::chrono::steady_clock;
  const auto limit =
      std::chrono::seconds(connTimeout > INT_MAX / 1000 ? INT_MAX / 1000 : connTimeout);
  const auto deadline = Clock::now() + limit;
  pollfd pfd{fd, POLLIN | POLLOUT, 0};
  int rc;
  do {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    rc = poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    close(fd);
    return -1;
  }
  if (rc < 0 || (pfd.revents & POLLOUT) == 0) {
    return failWith(fd, "[ ASR_SVC_OPEN ] : %d: select error: %s\n");
  }
  int pending = 0;
  socklen_t len = sizeof pending;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
    return failWith(fd, "[ ASR_SVC_OPEN ] : %d: getsockopt1 error: %s\n");
  }
  if (pending != 0) {
    errno = pending;
    return failWith(fd, "[ ASR_SVC_OPEN] : %d: getsockopt3 error: %s\n");
  }
  ASR_LOG_TRAC(fd, 'N', "[ ASR_SVC_OPEN ] : %d: getsockopt2 success\n", 0);
  return fd;
}

// Every later wait on the connection is bounded: a server that stops in the middle of a reply
// (or of the TLS handshake) fails the call after ioTimeout seconds instead of hanging it.
bool boundWaits(int fd, int64_t ioTimeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ioTimeout);
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

int tcpConnect(const char* host, int64_t port, int64_t connTimeout, int64_t ioTimeout) {
  char service[32];
  snprintf(service, sizeof service, "%ld", static_cast<long>(port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  AddrList list;
  if (getaddrinfo(host, service, &hints, &list.head) != 0) {
    ASR_LOG_TRAC(0, 'E', "[ ASR_SVC_OPEN ] : getaddrinfo error");
    return -1;
  }
  // The first address for which a socket can be made is the only one tried.
  int fd = -1;
  const addrinfo* ai = list.head;
  for (; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0) {
      break;
    }
    ASR_LOG_TRAC(0, 'N', "[ ASR_SVC_OPEN ] : Socket Create Failed");
  }
  if (fd < 0) {
    ASR_LOG_TRAC(0, 'E', "[ ASR_SVC_OPEN ] : Socket Connent Failed");
    return -1;
  }
  if (setOptions(fd) < 0) {
    return -1;
  }
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EALREADY && errno != EWOULDBLOCK && errno != EAGAIN) {
      close(fd);
      return -1;
    }
    if (awaitConnect(fd, connTimeout) < 0) {
      return -1;
    }
  }
  if (!setBlocking(fd, true)) {
    return failWith(fd, "[ ASR_SVC_OPEN ] : %d: fcntl error: %s\n");
  }
  if (!boundWaits(fd, ioTimeout)) {
    return failWith(fd, "[ ASR_SVC_OPEN ] : %d: setsockopt SO_RCVTIMEO error: %s\n");
  }
  return fd;
}

}  // namespace asr
