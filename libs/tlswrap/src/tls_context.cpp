// Context side of tlswrap: initialisation, context creation, certificates and the CA trust.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "tlswrap.h"

namespace {

// Hands the caller's pass phrase to OpenSSL. Unlike OpenSSL's default callback it never prompts
// on a terminal when no pass phrase was given: a daemon must not block on /dev/tty.
int passPhraseCallback(char* buf, int size, int /*rwflag*/, void* userdata) {
  // A length of 0 gives OpenSSL no pass phrase, so opening an encrypted key fails instead of
  // waiting for input.
  if (userdata == nullptr || size <= 0) {
    return 0;
  }
  const char* pass = static_cast<const char*>(userdata);
  const size_t len = strlen(pass);
  // A phrase that does not fit is refused, not shortened. The copy carries no terminator because
  // OpenSSL goes by the returned length.
  if (len > static_cast<size_t>(size)) {
    return 0;
  }
  memcpy(buf, pass, len);
  return static_cast<int>(len);
}

}  // namespace

extern "C" {

// The pointers are overwritten, not freed, so a head that still holds a session or context goes
// through SSLClose first. With a null head only the library is initialised.
void SSLInit(LVCSR_SOCK_HEAD* head) {
  SSL_load_error_strings();
  ERR_load_crypto_strings();
  SSL_library_init();
  OpenSSL_add_all_algorithms();
  if (head == nullptr) {
    return;
  }
  head->pSSL = nullptr;
  head->pContext = nullptr;
  head->uSock = 0;
  head->nError = 0;
}

void SSLClose(LVCSR_SOCK_HEAD* head) {
  if (head == nullptr) {
    return;
  }
  SSLReset(head);
  ContextReset(head);
  head->uSock = 0;
  head->nError = 0;
}

// An earlier context is released first, so calling this again on the same head does not leak. If
// SSL_CTX_new fails, pContext is null and the later steps that need a context return SSL_FAIL.
void CreateClientContext(LVCSR_SOCK_HEAD* head) {
  if (head == nullptr) {
    return;
  }
  ContextReset(head);
  head->pContext = SSL_CTX_new(TLS_client_method());
}

void CreateServerContext(LVCSR_SOCK_HEAD* head) {
  if (head == nullptr) {
    return;
  }
  ContextReset(head);
  head->pContext = SSL_CTX_new(TLS_server_method());
}

LVCSR_SSL_RESULT CertificateLoad(LVCSR_SOCK_HEAD* head, const char* certPath, const char* keyPath,
                                 const char* password) {
  if (head == nullptr || head->pContext == nullptr || certPath == nullptr || keyPath == nullptr) {
    return SSL_FAIL;
  }
  SSL_CTX* ctx = head->pContext;
  // The callback and its phrase must be in place before the key file is read, since OpenSSL calls
  // back during that read.
  SSL_CTX_set_default_passwd_cb(ctx, passPhraseCallback);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(password));
  LVCSR_SSL_RESULT result = SSL_SUCCESS;
  if (SSL_CTX_use_certificate_file(ctx, certPath, SSL_FILETYPE_PEM) <= 0 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyPath, SSL_FILETYPE_PEM) <= 0 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    result = SSL_FAIL;
  }
  // The pass phrase is needed only while the key is read; do not keep the caller's pointer.
  SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
  // Entries left in the thread's error queue could make SSL_get_error misreport a later, unrelated
  // TLS call.
  ERR_clear_error();
  return result;
}

LVCSR_SSL_RESULT CACheck(LVCSR_SOCK_HEAD* head, const char* caPath) {
  if (head == nullptr || head->pContext == nullptr || caPath == nullptr) {
    return SSL_FAIL;
  }
  if (SSL_CTX_load_verify_locations(head->pContext, caPath, nullptr) != 1) {
    ERR_clear_error();
    return SSL_FAIL;
  }
  // Verification is switched on only after the CA file has loaded; a failed load leaves the
  // context's verify mode as it was.
  SSL_CTX_set_verify(head->pContext, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_verify_depth(head->pContext, 1);
  return SSL_SUCCESS;
}

LVCSR_SSL_RESULT HostCheck(LVCSR_SOCK_HEAD* head, const char* host) {
  if (head == nullptr || head->pContext == nullptr || host == nullptr || host[0] == '\0') {
    return SSL_FAIL;
  }
  // This pointer is borrowed from the context and must not be freed here.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(head->pContext);
  unsigned char addr[16];
  int ok;
  if (inet_pton(AF_INET, host, addr) == 1 || inet_pton(AF_INET6, host, addr) == 1) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, host);
  } else {
    ok = X509_VERIFY_PARAM_set1_host(param, host, 0);
  }
  ERR_clear_error();
  return ok == 1 ? SSL_SUCCESS : SSL_FAIL;
}

// Clearing the pointer makes a repeated call do nothing and tells Read and Write that the session
// is gone.
void SSLReset(LVCSR_SOCK_HEAD* head) {
  if (head != nullptr && head->pSSL != nullptr) {
    SSL_free(head->pSSL);
    head->pSSL = nullptr;
  }
}

// OpenSSL counts references to a context, so a session still open on it keeps it alive until that
// session is freed.
void ContextReset(LVCSR_SOCK_HEAD* head) {
  if (head != nullptr && head->pContext != nullptr) {
    SSL_CTX_free(head->pContext);
    head->pContext = nullptr;
  }
}

}  // extern "C"
