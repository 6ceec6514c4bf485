// Expiry check of a certificate file, for operators who want to know before a handshake fails.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "tlswrap.h"

extern "C" LVCSR_SSL_RESULT ExpiresCheck(const char* certPath) {
  FILE* file = certPath == nullptr ? nullptr : fopen(certPath, "r");
  if (file == nullptr) {
    printf("SSL Certificate File Open Error \n");
    fflush(stdout);
    return SSL_FAIL;
  }
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  fclose(file);
  if (cert == nullptr) {
    ERR_clear_error();
    printf("SSL Not Found Certificate (Path: %s) \n", certPath);
    fflush(stdout);
    return SSL_FAIL;
  }
  // X509_cmp_time gives -1 for a time before now, 1 after, 0 when the time cannot be read;
  // a certificate whose validity cannot be established counts as expired.
  const int cmp = X509_cmp_time(X509_getm_notAfter(cert), nullptr);
  X509_free(cert);
  if (cmp <= 0) {
    printf("SSL Certificate Expired \n");
    fflush(stdout);
    return SSL_FAIL;
  }
  return SSL_SUCCESS;
}
