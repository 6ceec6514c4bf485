// The read wait and the single send / receive calls on a head's connection.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "asr_internal.h"
#include "tlswrap.h"

namespace {

int secondsToMillis(int64_t seconds) {
  if (seconds <= 0) {
    return 0;
  }
  return seconds >= INT_MAX / 1000 ? INT_MAX : static_cast<int>(seconds * 1000);
}

}  // namespace

extern "C" {

// poll rather than select: it serves any descriptor number, not only those below FD_SETSIZE.
int ASR_CLIENT_WAIT(int64_t uSOCK, int64_t uTIME) {
  if (uSOCK < 0 || uSOCK > INT_MAX) {
    ASR_LOG_TRAC(uSOCK, 'N', "[ ASR_CLIENT_WAIT ] : Socket ID Create Failed");
    return -1;
  }
  ASR_LOG_TRAC(uSOCK, 'N', "[ ASR_CLIENT_WAIT ] : select");
  pollfd pfd{static_cast<int>(uSOCK), POLLIN, 0};
  const int rc = poll(&pfd, 1, secondsToMillis(uTIME));
  ASR_LOG_TRAC(uSOCK, 'N', "[ ASR_CLIENT_WAIT ] : select end[ %d ]", rc);
  if (rc < 0) {
    return -1;
  }
  if (rc == 0) {
    return LVCSR_TIMEOUT;
  }
  // Readable, or closed / in error: the following read tells which.
  return (pfd.revents & POLLNVAL) != 0 ? -1 : 0;
}

int64_t sendData(LVCSR_SOCK_HEAD* pHEAD, const void* buff, int64_t buffSize, int flag) {
  if (pHEAD == nullptr || buff == nullptr || buffSize <= 0) {
    return -1;
  }
  if (pHEAD->nFlag == SSL_USED_ON) {
    ASR_LOG_TRAC(pHEAD->uSock, 'N', "sendData start");
    const int64_t rc = Write(pHEAD, buff, buffSize);
    ASR_LOG_TRAC(pHEAD->uSock, 'N', "sendData End [ %ld ]", static_cast<long>(rc));
    if (rc == -1) {
      ASR_LOG_TRAC(0, 'E', "[ SSL ] : %s", ErrorMessage(pHEAD));
    }
    return rc;
  }
  if (pHEAD->uSock < 0 || pHEAD->uSock > INT_MAX) {
    return -1;
  }
  // MSG_NOSIGNAL: a server that has hung up must not kill the caller's process with SIGPIPE.
  ssize_t rc;
  do {
    rc = send(static_cast<int>(pHEAD->uSock), buff, static_cast<size_t>(buffSize),
              flag | MSG_NOSIGNAL);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

int64_t recvData(LVCSR_SOCK_HEAD* pHEAD, void* buff, int64_t buffSize, int flag) {
  if (pHEAD == nullptr || buff == nullptr || buffSize <= 0) {
    return -1;
  }
  if (pHEAD->nFlag == SSL_USED_ON) {
    ASR_LOG_TRAC(pHEAD->uSock, 'N', "recvData start");
    const int64_t rc = Read(pHEAD, buff, buffSize);
    ASR_LOG_TRAC(pHEAD->uSock, 'N', "recvData End [ %ld ]", static_cast<long>(rc));
    if (rc == -1) {
      ASR_LOG_TRAC(0, 'E', "[ SSL ] : %s ", ErrorMessage(pHEAD));
    }
    return rc;
  }
  if (pHEAD->uSock < 0 || pHEAD->uSock > INT_MAX) {
    return -1;
  }
  ssize_t rc;
  do {
    rc = recv(static_cast<int>(pHEAD->uSock), buff, static_cast<size_t>(buffSize), flag);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

}  // extern "C"
