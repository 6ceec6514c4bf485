/* A program outside the build: a verified TLS session with the installed tlswrap, carrying one
 * LVCSR request ("OPEN") and its reply.
 *   tlswrap_consumer HOST PORT CA_PEM CLIENT_PEM CLIENT_KEY
 * prints "reply=<status word>" and exits 0 on success. */
#define _POSIX_C_SOURCE 200809L
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <tlswrap.h>
#include <unistd.h>

static int connectTo(const char* host, const char* port) {
  struct addrinfo hints;
  struct addrinfo* found = NULL;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, port, &hints, &found) != 0) {
    return -1;
  }
  int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

/* The client side of a verified session: the client certificate, the CA that must have signed the
 * server's certificate, the handshake and the check of the server's certificate. */
static int startSession(LVCSR_SOCK_HEAD* head, int fd, char** files) {
  const char* ca = files[0];
  const char* cert = files[1];
  const char* key = files[2];
  return ExpiresCheck(cert) == SSL_SUCCESS &&
         CertificateLoad(head, cert, key, NULL) == SSL_SUCCESS &&
         CACheck(head, ca) == SSL_SUCCESS && ClientSockSetting(head, fd) == SSL_SUCCESS &&
         CertificateCheck(head) == SSL_SUCCESS;
}

int main(int argc, char** argv) {
  LVCSR_SOCK_HEAD head;
  memset(&head, 0, sizeof head);
  if (argc != 6) {
    fprintf(stderr, "usage: tlswrap_consumer HOST PORT CA_PEM CLIENT_PEM CLIENT_KEY\n");
    return 2;
  }
  SSLInit(&head);
  CreateClientContext(&head);
  int fd = connectTo(argv[1], argv[2]);
  int ok = fd >= 0 && startSession(&head, fd, argv + 3);
  char request[64];
  int length = snprintf(request, sizeof request, "%06d C %10d OPEN", fd, 4);
  char reply[64] = {0};
  int64_t got = -1;
  if (ok && Write(&head, request, length) == length) {
    got = Read(&head, reply, (int64_t)sizeof reply - 1);
  }
  /* The reply: a 20-byte head, then the status word. */
  ok = ok && got > 20;
  if (ok) {
    printf("reply=%s\n", reply + 20);
  } else {
    fprintf(stderr, "tls: error %lld %s\n", (long long)ErrorCode(&head), ErrorMessage(&head));
  }
  SSLClose(&head);
  if (fd >= 0) {
    close(fd);
  }
  return ok ? 0 : 1;
}
