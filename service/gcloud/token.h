// Fetching an access token from the source the credential chain found: a signed JWT or a refresh
// token posted (form-encoded) to the file's token_uri, or a GET from the metadata server.
#pragma once

#include <chrono>
#include <string>

#include "gcloud/credentials.h"
#include "gcloud/settings.h"

namespace vek::gcloud {

struct TokenGrant {
  bool ok = false;
  std::string accessToken;  // secret
  std::chrono::seconds expiresIn{0};
  std::string quotaProject;  // sent as x-goog-user-project when not empty
  std::string error;         // why no token came (never holds a secret)
  ~TokenGrant();
  TokenGrant() = default;
  TokenGrant(const TokenGrant&) = default;
  TokenGrant(TokenGrant&&) = default;
  TokenGrant& operator=(const TokenGrant&) = default;
  TokenGrant& operator=(TokenGrant&&) = default;
};

// Exchanges `c` for an access token. The token endpoint must be https (or http on loopback).
TokenGrant FetchToken(const Credentials& c, const Timeouts& timeouts);

// The credential chain and the fetch together: what the process-wide token cache calls.
TokenGrant FetchDefaultToken(const Timeouts& timeouts);

// The JWT a service account presents: header {"alg":"RS256","typ":"JWT","kid":private_key_id},
// claims iss, scope, aud (the token URI), iat = `issuedAt` (seconds since the epoch), exp =
// iat + 3600.
struct SignedJwt;
SignedJwt ServiceAccountAssertion(const Credentials& c, long long issuedAt);

}  // namespace vek::gcloud
