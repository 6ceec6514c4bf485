// A throw-away PKI for trying and testing TLS: a CA, a server certificate for localhost and
// 127.0.0.1 / ::1, a client certificate, and the bad cases (expired, wrong host, unknown CA).
// Keys are EC P-256; everything is PEM.
#pragma once

#include <string>

namespace lvcsrsim {

struct TestPki {
  std::string caCert;      // the trusted CA
  std::string serverCert;  // localhost, 127.0.0.1, ::1; signed by the CA
  std::string serverKey;
  std::string clientCert;  // signed by the CA
  std::string clientKey;
  std::string clientKeyEncrypted;  // the same key, encrypted with keyPassword
  std::string keyPassword;
  std::string expiredCert;  // signed by the CA, validity ended an hour ago
  std::string expiredKey;
  std::string wrongHostCert;  // signed by the CA, for "other.invalid" only
  std::string wrongHostKey;
  std::string otherCaCert;    // a CA nobody trusts
  std::string untrustedCert;  // localhost, signed by the other CA
  std::string untrustedKey;
};

// Writes the files into the existing directory `dir`. False with the reason on failure.
bool makeTestPki(const std::string& dir, TestPki* out, std::string* error);

}  // namespace lvcsrsim
