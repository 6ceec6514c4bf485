/*
 * The connection head shared by asrclient and tlswrap: one record per LVCSR server connection.
 * The caller allocates it zero-filled and hands it to both libraries; asrclient keeps the socket
 * and the time-outs in it, tlswrap keeps the TLS context and session in it.
 *
 * Plain C; compiles as C and as C++.
 */
#ifndef LVCSR_SOCK_HEAD_H
#define LVCSR_SOCK_HEAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* OpenSSL's own record types (SSL and SSL_CTX), named without pulling its headers in. */
struct ssl_st;
struct ssl_ctx_st;

/* Whether the connection runs over TLS. */
typedef enum {
  SSL_USED_OFF = 0, /* plain TCP */
  SSL_USED_ON = 1   /* TLS (prepared by ASR_SVC_SSL) */
} LVCSR_USED_SSL;

/* Whether the server's certificate is verified after the handshake. */
typedef enum { CRT_CHECK_OFF = 0, CRT_CHECK_ON = 1 } LVCSR_USED_CRT_CHECK;

/* Time-outs of one connection, in seconds. */
typedef struct {
  int64_t nConnTIMEOUT; /* connect */
  int64_t nReadTIMEOUT; /* wait for each reply */
} LVCSR_SOCK_TIMEOUT;

typedef struct {
  int64_t uSock;               /* connected socket descriptor; negative means none */
  struct ssl_st* pSSL;         /* TLS session; absent after any failed TLS read or write */
  struct ssl_ctx_st* pContext; /* TLS context, created by ASR_SVC_SSL */
  LVCSR_USED_SSL nFlag;        /* SSL_USED_OFF or SSL_USED_ON */
  LVCSR_USED_CRT_CHECK nCheck; /* CRT_CHECK_OFF or CRT_CHECK_ON */
  LVCSR_SOCK_TIMEOUT pTimeOut; /* stored by ASR_SVC_OPEN */
  int64_t nError;              /* last TLS error (OpenSSL SSL_ERROR_... numbering), or 0 */
} LVCSR_SOCK_HEAD;

#ifdef __cplusplus
}
#endif

#endif /* LVCSR_SOCK_HEAD_H */
