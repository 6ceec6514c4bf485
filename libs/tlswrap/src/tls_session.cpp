// Session side of tlswrap: handshakes on a connected socket, reads, writes and the peer check.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>

#include "tls_sigpipe.h"
#include "tlswrap.h"

namespace {

enum class Role { Client, Server };

// Creates a session on `sock` and runs the handshake of `role`. On failure the session is freed
// and nError holds the kind of failure.
LVCSR_SSL_RESULT handshake(LVCSR_SOCK_HEAD* head, int64_t sock, Role role) {
  if (head == nullptr) {
    return SSL_FAIL;
  }
  head->nError = 0;
  head->uSock = sock;
  SSLReset(head);  // a session left from an earlier connection must not leak
  if (head->pContext == nullptr || sock < 0 || sock > INT_MAX) {
    head->nError = SSL_ERROR_SSL;
    return SSL_FAIL;
  }
  SSL* ssl = SSL_new(head->pContext);
  if (ssl == nullptr || SSL_set_fd(ssl, static_cast<int>(sock)) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    head->nError = SSL_ERROR_SSL;
    return SSL_FAIL;
  }
  int rc;
  {
    tlswrap::SigpipeGuard guard;
    ERR_clear_error();
    rc = role == Role::Client ? SSL_connect(ssl) : SSL_accept(ssl);
  }
  if (role == Role::Client) {
    printf("SSL connection on socket %d,Version: %s, Cipher: %s\n", static_cast<int>(head->uSock),
           SSL_get_version(ssl), SSL_CIPHER_get_name(SSL_get_current_cipher(ssl)));
    fflush(stdout);
  }
  if (rc == 1) {
    head->pSSL = ssl;
    return SSL_SUCCESS;
  }
  head->nError = SSL_get_error(ssl, rc);
  ERR_clear_error();
  SSL_free(ssl);
  head->pSSL = nullptr;
  return SSL_FAIL;
}

// After a failed read or write the session is of no further use: keep why, and drop it.
int64_t failSession(LVCSR_SOCK_HEAD* head, int rc) {
  head->nError = SSL_get_error(head->pSSL, rc);
  ERR_clear_error();
  SSLReset(head);
  return -1;
}

int clampSize(int64_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

extern "C" {

LVCSR_SSL_RESULT ClientSockSetting(LVCSR_SOCK_HEAD* head, int64_t sock) {
  return handshake(head, sock, Role::Client);
}

LVCSR_SSL_RESULT ServerSockSetting(LVCSR_SOCK_HEAD* head, int64_t sock) {
  return handshake(head, sock, Role::Server);
}

LVCSR_SSL_RESULT CertificateCheck(LVCSR_SOCK_HEAD* head) {
  if (head == nullptr) {
    return SSL_FAIL;
  }
  head->nError = 0;
  if (head->pSSL == nullptr) {
    return SSL_FAIL;
  }
  X509* peer = SSL_get_peer_certificate(head->pSSL);
  if (peer == nullptr) {
    return SSL_NOT_FOUND_CRT;
  }
  const long verified = SSL_get_verify_result(head->pSSL);
  X509_free(peer);
  return verified == X509_V_OK ? SSL_SUCCESS : SSL_FAIL;
}

int64_t Read(LVCSR_SOCK_HEAD* head, void* buff, int64_t buffSize) {
  if (head == nullptr) {
    return -1;
  }
  head->nError = 0;
  if (head->pSSL == nullptr) {
    head->nError = SSL_ERROR_SSL;  // no TLS session on this head
    return -1;
  }
  if (buff == nullptr || buffSize <= 0) {
    return -1;
  }
  int rc;
  {
    tlswrap::SigpipeGuard guard;
    ERR_clear_error();
    rc = SSL_read(head->pSSL, buff, clampSize(buffSize));
  }
  return rc > 0 ? rc : failSession(head, rc);
}

int64_t Write(LVCSR_SOCK_HEAD* head, const void* buff, int64_t buffSize) {
  if (head == nullptr) {
    return -1;
  }
  head->nError = 0;
  if (head->pSSL == nullptr) {
    head->nError = SSL_ERROR_SSL;
    return -1;
  }
  if (buff == nullptr || buffSize <= 0) {
    return -1;
  }
  int rc;
  {
    tlswrap::SigpipeGuard guard;
    ERR_clear_error();
    rc = SSL_write(head->pSSL, buff, clampSize(buffSize));
  }
  return rc > 0 ? rc : failSession(head, rc);
}

}  // extern "C"
