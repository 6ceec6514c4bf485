/*
 * tlswrap: a thin TLS layer over OpenSSL that keeps its context and session inside the connection
 * head (LVCSR_SOCK_HEAD). asrclient uses the client side; the server side is offered for peers
 * (the LVCSR simulator uses it).
 *
 * Client order: SSLInit, CreateClientContext, optionally CertificateLoad and CACheck (and
 * HostCheck), then on a connected socket ClientSockSetting, optionally CertificateCheck, any number
 * of Read/Write, and SSLClose.
 * Server order: SSLInit, CreateServerContext, CertificateLoad, and ServerSockSetting on each
 * accepted socket.
 *
 * A head is used by one thread at a time. The functions never close the socket: its owner does.
 * Plain C; compiles as C and as C++.
 */
#ifndef TLSWRAP_H
#define TLSWRAP_H

#include <stdint.h>

#include "lvcsr_sock_head.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Only what this header declares is exported from the shared library. */
#pragma GCC visibility push(default)

typedef enum {
  SSL_SUCCESS = 1,
  SSL_FAIL = -1,
  SSL_NOT_FOUND_CRT = -2 /* the peer presented no certificate */
} LVCSR_SSL_RESULT;

/* Initialises OpenSSL (idempotent) and clears pSSL, pContext, uSock and nError. */
void SSLInit(LVCSR_SOCK_HEAD* head);

/* Frees the session and the context if present; sets uSock and nError to 0. Sends no close
 * alert and does not close the socket. */
void SSLClose(LVCSR_SOCK_HEAD* head);

/* Create a context for the general TLS client / server method in pContext (absent on failure). */
void CreateClientContext(LVCSR_SOCK_HEAD* head);
void CreateServerContext(LVCSR_SOCK_HEAD* head);

/* Loads a PEM certificate and its PEM private key (encrypted keys open with `password`, which
 * may be absent) and checks that they match. SSL_SUCCESS or SSL_FAIL. */
LVCSR_SSL_RESULT CertificateLoad(LVCSR_SOCK_HEAD* head, const char* certPath, const char* keyPath,
                                 const char* password);

/* Trusts the CA certificates of the PEM file `caPath` and requires the peer to present a
 * certificate that verifies against them (chain depth 1). SSL_SUCCESS or SSL_FAIL. */
LVCSR_SSL_RESULT CACheck(LVCSR_SOCK_HEAD* head, const char* caPath);

/* Also requires the peer's certificate to name `host` (a DNS name, or an IP address text that
 * must appear as an IP address of the certificate). Applies to sessions created afterwards from
 * this context. SSL_SUCCESS or SSL_FAIL. */
LVCSR_SSL_RESULT HostCheck(LVCSR_SOCK_HEAD* head, const char* host);

/* Stores `sock` in uSock, creates a session on it and runs the client handshake; prints the line
 * "SSL connection on socket %d,Version: %s, Cipher: %s". On failure the session is freed and
 * nError holds the OpenSSL error kind. */
LVCSR_SSL_RESULT ClientSockSetting(LVCSR_SOCK_HEAD* head, int64_t sock);

/* The same with the server handshake, without the printed line. */
LVCSR_SSL_RESULT ServerSockSetting(LVCSR_SOCK_HEAD* head, int64_t sock);

/* SSL_SUCCESS when the peer's certificate verified, SSL_FAIL when it did not, SSL_NOT_FOUND_CRT
 * when the peer sent none. Leaves nError 0. */
LVCSR_SSL_RESULT CertificateCheck(LVCSR_SOCK_HEAD* head);

/* SSL_FAIL when the PEM certificate file cannot be read or its not-after time has passed,
 * printing one of "SSL Certificate File Open Error ", "SSL Not Found Certificate (Path: %s) ",
 * "SSL Certificate Expired ". */
LVCSR_SSL_RESULT ExpiresCheck(const char* certPath);

/* Read / write up to buffSize bytes through the session. A positive count is returned as it is;
 * anything else (a closed connection included) stores the error kind in nError, frees the session
 * and returns -1. Once the session is gone every call returns -1. */
int64_t Read(LVCSR_SOCK_HEAD* head, void* buff, int64_t buffSize);
int64_t Write(LVCSR_SOCK_HEAD* head, const void* buff, int64_t buffSize);

/* Free the session / the context if present. */
void SSLReset(LVCSR_SOCK_HEAD* head);
void ContextReset(LVCSR_SOCK_HEAD* head);

/* The last error kind, and its text (EUC-KR; "unknown error" for values outside 0..10). */
int64_t ErrorCode(const LVCSR_SOCK_HEAD* head);
const char* ErrorMessage(const LVCSR_SOCK_HEAD* head);

#ifdef __cplusplus
}
#endif
#pragma GCC visibility pop

#endif /* TLSWRAP_H */
