// The connection: TLS preparation, connecting (with the TLS handshake and certificate check),
// authentication and closing.
#include <unistd.h>

#include <cstring>

#include "asr_internal.h"
#include "exchange.h"
#include "tcp_connect.h"
#include "tlswrap.h"

namespace {

// TLS half of ASR_SVC_OPEN. On failure the socket is closed and uSock no longer names it.
bool tlsHandshake(LVCSR_SOCK_HEAD* pHEAD, int fd, const char* host) {
  auto drop = [&]() {
    SSLReset(pHEAD);
    close(fd);
    pHEAD->uSock = -1;  // never leave the number of a closed (and reusable) descriptor
    return false;
  };
  // With the check on, the server's certificate must also name the host we asked for.
  if (pHEAD->nCheck == CRT_CHECK_ON && HostCheck(pHEAD, host) != SSL_SUCCESS) {
    ASR_LOG_TRAC(fd, 'E', "[ SSL ] : CertificateCheck Error");
    return drop();
  }
  if (ClientSockSetting(pHEAD, fd) != SSL_SUCCESS) {
    ASR_LOG_TRAC(fd, 'E', "[ SSL ] : %s \n", ErrorMessage(pHEAD));
    return drop();
  }
  if (pHEAD->nCheck == CRT_CHECK_ON) {
    const LVCSR_SSL_RESULT check = CertificateCheck(pHEAD);
    if (check == SSL_NOT_FOUND_CRT) {
      ASR_LOG_TRAC(fd, 'E', "[ SSL ] : CertificateCheck Error : Not Found Certificate");
      return drop();
    }
    if (check != SSL_SUCCESS) {
      ASR_LOG_TRAC(fd, 'E', "[ SSL ] : CertificateCheck Error");
      return drop();
    }
  }
  ASR_LOG_TRAC(fd, 'N', "[ SSL ] : SSL Connect SUCCESS !");
  return true;
}

}  // namespace

extern "C" {

LVCSR_RESULT ASR_SVC_SSL(const char* pCRT, const char* pKEY, const char* pCA, const char* pPASS,
                         LVCSR_SOCK_HEAD* pHEAD) {
  if (pHEAD == nullptr) {
    return LVCSR_FAIL;
  }
  SSLInit(pHEAD);
  pHEAD->uSock = -1;  // prepared, not connected: closing it must not close descriptor 0
  CreateClientContext(pHEAD);
  if (pCRT != nullptr) {
    // Results not examined: a bad file shows as a failed handshake or certificate check.
    (void)CertificateLoad(pHEAD, pCRT, pKEY, pPASS);
    (void)CACheck(pHEAD, pCA);
    pHEAD->nCheck = CRT_CHECK_ON;
  } else {
    pHEAD->nCheck = CRT_CHECK_OFF;
  }
  pHEAD->nFlag = SSL_USED_ON;
  return LVCSR_SUCCESS;
}

LVCSR_RESULT ASR_SVC_OPEN(const char* cHOST, int64_t nPORT, int64_t nConnTIMEOUT,
                          int64_t nReadTIMEOUT, LVCSR_SOCK_HEAD* pHEAD) {
  if (cHOST == nullptr) {
    ASR_LOG_TRAC(0, 'E', "[ ASR_SVC_OPEN ] : HOST Nothing");
    return LVCSR_FAIL;
  }
  if (cHOST[0] == '\0') {
    ASR_LOG_TRAC(0, 'E', "[ ASR_SVC_OPEN ] : HOST Nothing Data is Null");
    return LVCSR_FAIL;
  }
  if (pHEAD == nullptr) {
    return LVCSR_FAIL;
  }
  const int64_t connTimeout = nConnTIMEOUT <= 0 ? 1 : nConnTIMEOUT;
  const int64_t readTimeout = nReadTIMEOUT <= 0 ? 1 : nReadTIMEOUT;
  ASR_LOG_TRAC(0, 'N', "[ ASR_SVC_OPEN ] : HOST Connent(%s:%d)", cHOST, static_cast<int>(nPORT));

  const int fd = asr::tcpConnect(cHOST, nPORT, connTimeout, readTimeout);
  if (fd < 0) {
    return LVCSR_FAIL;
  }
  ASR_LOG_TRAC(fd, 'N', "[ ASR_SVC_OPEN ] : Successed(%s:%d)(%d)", cHOST, static_cast<int>(nPORT),
               fd);

  if (pHEAD->nFlag != SSL_USED_ON) {
    pHEAD->nFlag = SSL_USED_OFF;
    pHEAD->uSock = fd;
    ASR_LOG_TRAC(fd, 'N', "VALID_SOCKET pHEAD->uSock [ %d ] uSOCK[ %d ]", fd, fd);
  } else if (!tlsHandshake(pHEAD, fd, cHOST)) {
    return LVCSR_FAIL;
  }
  pHEAD->pTimeOut.nConnTIMEOUT = connTimeout;
  pHEAD->pTimeOut.nReadTIMEOUT = readTimeout;
  return LVCSR_SUCCESS;
}

LVCSR_RESULT ASR_SVC_SET_AUTH(LVCSR_SOCK_HEAD* pHEAD,
                              const LVCSR_DATA_AUTHENTICATION* pDataAuthentication) {
  if (pHEAD == nullptr || asr::tlsBroken(pHEAD) || asr::noSocket(pHEAD)) {
    return LVCSR_FAIL;
  }
  if (pDataAuthentication == nullptr) {
    return LVCSR_FAIL;
  }
  const int64_t len = pDataAuthentication->nAuthenticationLen;
  if (len < 0 || len > asr::frame::kMaxPayloadSize ||
      (len > 0 && pDataAuthentication->pAuthentication == nullptr)) {
    return LVCSR_FAIL;
  }
  asr::Request request = asr::Request::data(pHEAD->uSock, 'H', len + 41, len + 27,
                                            "SET_AUTHENTICATION:", static_cast<size_t>(len) + 8);
  if (!request.ok()) {
    return LVCSR_FAIL;
  }
  asr::PayloadWriter out = request.payload();
  out.i64(len);
  out.textPadded(pDataAuthentication->pAuthentication, static_cast<size_t>(len));
  // The request carries the secret: it is sent, never logged (the messages name only its size).
  return asr::ackExchange(pHEAD, request, asr::AckLog{"ASR_SVC_SET_AUTH"});
}

LVCSR_RESULT ASR_SVC_CLOS(LVCSR_SOCK_HEAD* pHEAD) {
  if (pHEAD == nullptr) {
    return LVCSR_FAIL;
  }
  LVCSR_RESULT result = LVCSR_SUCCESS;
  if (pHEAD->uSock >= 0 && close(static_cast<int>(pHEAD->uSock)) != 0) {
    // Linux releases the descriptor even when close reports an error; the TLS state is
    // released all the same so that nothing leaks, but the caller hears of the failure.
    result = LVCSR_FAIL;
  }
  if (pHEAD->nFlag == SSL_USED_ON) {
    SSLClose(pHEAD);
    if (result == LVCSR_SUCCESS) {
      ASR_LOG_TRAC(0, 'N', "[ SSL ] : SSL Close SUCCESS !");
    }
  }
  if (result == LVCSR_SUCCESS) {
    ASR_LOG_TRAC(pHEAD->uSock, 'N', "[ ASR_SVC_CLOS ] : Successed [ %d ]",
                 static_cast<int>(pHEAD->uSock));
  }
  pHEAD->uSock = -1;  // closing twice must not close a descriptor that someone else now owns
  return result;
}

}  // extern "C"
