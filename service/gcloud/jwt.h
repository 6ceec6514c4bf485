// JSON Web Tokens signed with RS256 (RSASSA-PKCS1-v1_5 with SHA-256), as a service account proves
// itself to Google's token endpoint. Signing and checking use OpenSSL.
#pragma once

#include <string>
#include <string_view>

namespace vek::gcloud {

struct SignedJwt {
  std::string token;  // header.claims.signature, empty on failure
  std::string error;  // why it failed (never holds key material)
};

// Signs `headerJson`.`claimsJson` with the RSA private key in `privateKeyPem` (PKCS#8 or PKCS#1).
SignedJwt SignJwtRs256(std::string_view headerJson, std::string_view claimsJson,
                       std::string_view privateKeyPem);

struct CheckedJwt {
  bool ok = false;
  std::string header;  // the decoded JSON parts, when the signature holds
  std::string claims;
  std::string error;
};

// Checks a token's form and its RS256 signature against `publicKeyPem`.
CheckedJwt CheckJwtRs256(std::string_view token, std::string_view publicKeyPem);

}  // namespace vek::gcloud
