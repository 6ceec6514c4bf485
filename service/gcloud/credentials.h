// The default credentials of the process environment, found in the order Google's own client
// libraries use:
//   1. the JSON file GOOGLE_APPLICATION_CREDENTIALS names; when the variable is set the file must
//      load, and no other source is tried;
//   2. gcloud's file $CLOUDSDK_CONFIG/application_default_credentials.json, else
//      $HOME/.config/gcloud/application_default_credentials.json, when it exists;
//   3. the metadata server at GCE_METADATA_HOST (host:port), else metadata.google.internal.
// A file is a "service_account" (a signed JWT is exchanged for a token) or an "authorized_user"
// (a refresh token is). The secrets in here are wiped when the value goes.
#pragma once

#include <string>
#include <string_view>

namespace vek::gcloud {

enum class CredentialKind { kServiceAccount, kAuthorizedUser, kMetadata };

struct Credentials {
  Credentials() = default;
  Credentials(const Credentials&) = default;
  Credentials& operator=(const Credentials&) = default;
  ~Credentials();

  CredentialKind kind = CredentialKind::kMetadata;
  std::string origin;    // where they came from, for causes ("the file /etc/app/sa.json")
  std::string tokenUri;  // the token endpoint of both file kinds
  std::string quotaProject;
  // service_account
  std::string clientEmail;
  std::string privateKeyId;
  std::string privateKey;  // secret
  // authorized_user
  std::string clientId;
  std::string clientSecret;  // secret
  std::string refreshToken;  // secret
  // metadata server
  std::string metadataHost;  // host[:port]
};

struct FoundCredentials {
  bool ok = false;
  Credentials credentials;
  std::string error;  // why none could be used
};

// Walks the chain above. The metadata server is chosen without contacting it; whether it answers
// is found out when a token is fetched.
FoundCredentials FindCredentials();

// Reads a credentials file's JSON. `origin` names the file in causes.
FoundCredentials ParseCredentialsFile(std::string_view json, const std::string& origin);

}  // namespace vek::gcloud
