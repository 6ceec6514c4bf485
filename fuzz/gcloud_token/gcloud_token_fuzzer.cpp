// Google's token reply and the credentials file (service/gcloud): FetchToken's reading of what
// the token endpoint or the metadata server answers, and ParseCredentialsFile's reading of an
// application-default credentials file. The exchange itself is this file's: Exchange answers
// with the status and body the input gives, so no network is involved. Input byte 0 picks:
//   0: a credentials file (the rest), then, when it is accepted, a token fetch with it that gets
//      the fixed answer {"access_token":"t","expires_in":60};
//   1: a token reply (byte 1 picks the status: 200 mostly, else 400, 401, 500 or 0 with a
//      transport error), fetched for the metadata server (odd byte 2) or a refresh token;
//   2: both: a credentials file up to the first NUL byte, then the reply to its token fetch.
// Checks: a grant is ok exactly when it has a token, a refusal says why, and no cause names the
// credentials' secrets.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gcloud/credentials.h"
#include "gcloud/http.h"
#include "gcloud/settings.h"
#include "gcloud/token.h"

namespace vek::gcloud {

namespace {
HttpAnswer gAnswer;
}  // namespace

HttpAnswer Exchange(const HttpCall&) { return gAnswer; }

bool SafeForSecrets(const std::string& url, std::string* why) {
  if (url.rfind("https://", 0) == 0 || url.rfind("http://127.0.0.1", 0) == 0) return true;
  *why = "not https";
  return false;
}

}  // namespace vek::gcloud

namespace {

using namespace vek::gcloud;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string_view gInput;  // the whole input: what a cause may quote from elsewhere than a secret

std::size_t Occurrences(std::string_view in, const std::string& what) {
  std::size_t n = 0;
  for (auto at = in.find(what); at != std::string_view::npos; at = in.find(what, at + 1)) ++n;
  return n;
}

// `cause` does not hold `secret`, which the input holds `own` times as the secret itself. When
// the input has it elsewhere too (an answer or another field with the same text, which a cause
// may quote) or it is shorter than `least` (short enough to be part of a cause's own words),
// there is nothing to check.
void NoSecret(const std::string& cause, const std::string& secret, std::size_t own,
              std::size_t least) {
  if (secret.size() < least || Occurrences(gInput, secret) > own) return;
  Check(cause.find(secret) == std::string::npos);
}

// A file's client secret and refresh token are replaced by these before the fetch (they only
// go into the form), so that a cause quoting them is told from one that happens to share words.
const std::string kSecretMark = "\x7f<client secret 5b1e>";
const std::string kRefreshMark = "\x7f<refresh token 9c2d>";

void CheckGrant(const TokenGrant& g, const Credentials& c, std::size_t own) {
  Check(g.ok == !g.accessToken.empty());
  Check(g.ok ? g.error.empty() : !g.error.empty());
  if (g.ok) Check(g.quotaProject == c.quotaProject);
  // A private key is long: a cause's own words never hold all of one.
  NoSecret(g.error, c.privateKey, own, 64);
  NoSecret(g.error, c.clientSecret, own, 8);
  NoSecret(g.error, c.refreshToken, own, 8);
}

void Answer(uint8_t status, std::string body) {
  gAnswer = HttpAnswer{};
  switch (status % 8) {
    case 4:
      gAnswer.status = 400;
      break;
    case 5:
      gAnswer.status = 401;
      break;
    case 6:
      gAnswer.status = 500;
      break;
    case 7:
      gAnswer.error = "Timeout was reached";
      break;
    default:
      gAnswer.status = 200;
      break;
  }
  gAnswer.body = std::move(body);
}

void FileThenFetch(std::string_view file) {
  FoundCredentials f = ParseCredentialsFile(file, "the file fuzz.json");
  Check(f.ok == f.error.empty());
  if (!f.ok) return;
  Credentials& c = f.credentials;
  Check(c.kind == CredentialKind::kServiceAccount || c.kind == CredentialKind::kAuthorizedUser);
  if (c.kind == CredentialKind::kAuthorizedUser) {
    c.clientSecret = kSecretMark;
    c.refreshToken = kRefreshMark;
  }
  CheckGrant(FetchToken(c, Timeouts{}), c, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  gInput = rest;
  switch (data[0] % 3) {
    case 0:
      Answer(0, R"({"access_token":"t","expires_in":60})");
      FileThenFetch(rest);
      break;
    case 1: {
      if (rest.size() < 2) return 0;
      Answer(static_cast<uint8_t>(rest[0]), std::string(rest.substr(2)));
      Credentials c;
      if ((rest[1] & 1) != 0) {
        c.kind = CredentialKind::kMetadata;
        c.origin = "the metadata server";
        c.metadataHost = "127.0.0.1:1";
      } else {
        c.kind = CredentialKind::kAuthorizedUser;
        c.origin = "the file fuzz.json";
        c.tokenUri = "https://oauth2.googleapis.com/token";
        c.clientId = "client-id";
        c.clientSecret = "client-secret-value";
        c.refreshToken = "refresh-token-value";
        c.quotaProject = "project";
      }
      CheckGrant(FetchToken(c, Timeouts{}), c, 0);
      break;
    }
    default: {
      const auto nul = rest.find('\0');
      const std::string_view file = rest.substr(0, nul);
      const std::string_view reply =
          nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
      Answer(reply.empty() ? 0 : static_cast<uint8_t>(reply[0]),
             std::string(reply.empty() ? reply : reply.substr(1)));
      FileThenFetch(file);
      break;
    }
  }
  return 0;
}
