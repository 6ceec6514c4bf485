/*
 * Generates a throwaway set of keys and certificates for TLS tests and writes them as PEM files.
 * makeTestPki first makes the keys, then two self-signed CAs, then the leaf certificates these
 * sign, and writes files only once everything exists in memory. Besides a good server and client
 * pair it makes an expired certificate, one for another host and one from the second CA. Each of
 * these departs from the good server certificate in one respect that a verifying peer checks.
 */
#include "lvcsrsim/pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace lvcsrsim {

namespace {

// These deleters let unique_ptr own the OpenSSL objects, so every early return frees them.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Makes a key on the P-256 curve. If a step fails, key stays null and the caller gets an empty Key
// to test for.
Key newKey() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1) == 1) {
    EVP_PKEY_keygen(ctx, &key);
  }
  EVP_PKEY_CTX_free(ctx);
  return Key(key);
}

// value uses OpenSSL's configuration syntax. The context names issuer and subject because "hash"
// is worked out from the subject's key and "keyid" is looked up in the issuer.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) {
    return false;
  }
  // X509_add_ext stores a copy, so ext is freed here whether or not the call succeeds; -1 appends
  // it at the end.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `cn`, valid from `fromSeconds` to `toSeconds` relative to now,
// signed by issuer/issuerKey (itself when they are null).
Cert newCert(EVP_PKEY* key, const char* cn, long serial, long fromSeconds, long toSeconds,
             const char* altNames, bool isCa, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  if (!cert) {
    return nullptr;
  }
  X509* c = cert.get();
  // The version field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(c), toSeconds);
  // The key has to be in place before the extensions, since the subject key identifier is a hash
  // of it.
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A self-signed certificate is its own signer, so its subject name must be filled in before it
  // is copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  bool ok = addExtension(c, signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE");
  ok = ok && addExtension(c, signer, NID_subject_key_identifier, "hash");
  if (isCa) {
    ok = ok && addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Takes the identifier from the issuer's own subject key identifier, so it relies on the CA
    // having been made with one, as the line above does for both kinds.
    ok = ok && addExtension(c, signer, NID_authority_key_identifier, "keyid");
    ok = ok && addExtension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  }
  if (altNames != nullptr) {
    ok = ok && addExtension(c, signer, NID_subject_alt_name, altNames);
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  // X509_sign returns the signature's size, and 0 on failure.
  if (!ok || X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
    return nullptr;
  }
  return cert;
}

bool writeCert(const std::string& path, X509* cert) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    return false;
  }
  const bool ok = PEM_write_X509(f, cert) == 1;
  // fclose comes first in the expression so that the file is closed even after a failed write. It
  // also flushes, so a full disk may only show up here.
  return fclose(f) == 0 && ok;
}

// Private keys are readable by their owner only.
bool writeKey(const std::string& path, EVP_PKEY* key, const std::string& password = "") {
  // open is used because fopen has no argument for the permissions of a new file.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
  if (f == nullptr) {
    // After a successful fdopen the stream owns fd and fclose closes it; only when fdopen fails
    // must it be closed by hand.
    if (fd >= 0) {
      close(fd);
    }
    return false;
  }
  // An empty password means a plain PEM key, with neither cipher nor passphrase.
  const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_128_cbc();
  auto* pass = password.empty()
                   ? nullptr
                   : reinterpret_cast<unsigned char*>(const_cast<char*>(password.data()));
  const bool ok = PEM_write_PrivateKey(f, key, cipher, pass, static_cast<int>(password.size()),
                                       nullptr, nullptr) == 1;
  return fclose(f) == 0 && ok;
}

constexpr long kDay = 24 * 3600;

}  // namespace

// Fills *out only when every file has been written; after a failure it is unchanged, though some
// files may already be there. The directory must exist, as nothing here creates it.
bool makeTestPki(const std::string& dir, TestPki* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) {
      *error = why;
    }
    return false;
  };
  TestPki p;
  p.caCert = dir + "/ca.pem";
  p.serverCert = dir + "/server.pem";
  p.serverKey = dir + "/server.key";
  p.clientCert = dir + "/client.pem";
  p.clientKey = dir + "/client.key";
  p.clientKeyEncrypted = dir + "/client-encrypted.key";
  p.keyPassword = "lvcsr-test-pass";
  p.expiredCert = dir + "/expired.pem";
  p.expiredKey = dir + "/expired.key";
  p.wrongHostCert = dir + "/wronghost.pem";
  p.wrongHostKey = dir + "/wronghost.key";
  p.otherCaCert = dir + "/other-ca.pem";
  p.untrustedCert = dir + "/untrusted.pem";
  p.untrustedKey = dir + "/untrusted.key";

  Key caKey = newKey(), otherCaKey = newKey(), serverKey = newKey(), clientKey = newKey();
  Key expiredKey = newKey(), wrongKey = newKey(), untrustedKey = newKey();
  if (!caKey || !otherCaKey || !serverKey || !clientKey || !expiredKey || !wrongKey ||
      !untrustedKey) {
    return fail("cannot generate keys");
  }
  // Covers the host name and both loopback addresses, so a client may connect by any of the three
  // and still match.
  const char* local = "DNS:localhost,IP:127.0.0.1,IP:::1";
  Cert ca =
      newCert(caKey.get(), "LVCSR Test CA", 1, -kDay, 30 * kDay, nullptr, true, nullptr, nullptr);
  Cert otherCa = newCert(otherCaKey.get(), "Unknown Test CA", 2, -kDay, 30 * kDay, nullptr, true,
                         nullptr, nullptr);
  // This must be checked before the leaves are made: newCert takes a null issuer to mean
  // self-signed, so a missing CA would not be reported there.
  if (!ca || !otherCa) {
    return fail("cannot make the CA certificates");
  }
  Cert server = newCert(serverKey.get(), "localhost", 10, -kDay, 30 * kDay, local, false, ca.get(),
                        caKey.get());
  Cert client = newCert(clientKey.get(), "lvcsr-client", 11, -kDay, 30 * kDay, nullptr, false,
                        ca.get(), caKey.get());
  // Valid from 48 hours ago until one hour ago. Host names and CA match the good server
  // certificate, which leaves expiry as the reason to refuse it.
  Cert expired = newCert(expiredKey.get(), "localhost", 12, -2 * kDay, -3600, local, false,
                         ca.get(), caKey.get());
  Cert wrong = newCert(wrongKey.get(), "other.invalid", 13, -kDay, 30 * kDay, "DNS:other.invalid",
                       false, ca.get(), caKey.get());
  // Names and dates are good, but the signer is the second CA, so a peer that trusts only ca.pem
  // cannot build a chain.
  Cert untrusted = newCert(untrustedKey.get(), "localhost", 14, -kDay, 30 * kDay, local, false,
                           otherCa.get(), otherCaKey.get());
  if (!server || !client || !expired || !wrong || !untrusted) {
    return fail("cannot make the leaf certificates");
  }
  // The chain stops at the first failed write. The client key is written twice, once plain and
  // once encrypted, so both files fit the same client certificate.
  const bool written =
      writeCert(p.caCert, ca.get()) && writeCert(p.otherCaCert, otherCa.get()) &&
      writeCert(p.serverCert, server.get()) && writeKey(p.serverKey, serverKey.get()) &&
      writeCert(p.clientCert, client.get()) && writeKey(p.clientKey, clientKey.get()) &&
      writeKey(p.clientKeyEncrypted, clientKey.get(), p.keyPassword) &&
      writeCert(p.expiredCert, expired.get()) && writeKey(p.expiredKey, expiredKey.get()) &&
      writeCert(p.wrongHostCert, wrong.get()) && writeKey(p.wrongHostKey, wrongKey.get()) &&
      writeCert(p.untrustedCert, untrusted.get()) && writeKey(p.untrustedKey, untrustedKey.get());
  if (!written) {
    return fail("cannot write the PEM files into '" + dir + "'");
  }
  *out = p;
  return true;
}

}  // namespace lvcsrsim
