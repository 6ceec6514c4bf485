/*
 * Trades credentials for an access token. FetchDefaultToken looks the credentials up and hands
 * them to FetchToken, which branches on their kind: two kinds build a form body and post it
 * through Grant, the third sends a plain GET. An answer from either route is read by ReadGrant,
 * which turns it into a TokenGrant. The failures found here travel back as a grant with ok false
 * and a reason in error.
 */
#include "gcloud/token.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "gcloud/http.h"
#include "gcloud/jwt.h"

namespace vek::gcloud {
namespace {

TokenGrant Refused(std::string why) {
  TokenGrant g;
  g.error = std::move(why);
  return g;
}

// "name=value&..." with each value percent-encoded.
std::string Form(std::initializer_list<std::pair<const char*, const std::string*>> fields) {
  // The values come in by pointer, so the field list itself makes no further copies of secrets. A
  // value "a&b" becomes "a%26b", which keeps it from being read as two fields.
  std::string out;
  for (const auto& [name, value] : fields) {
    char* escaped = curl_easy_escape(nullptr, value->data(), static_cast<int>(value->size()));
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    if (escaped) out += escaped;
    // The escaped copy may hold a secret, so it is overwritten before curl_free gives the memory
    // back.
    if (escaped) OPENSSL_cleanse(escaped, std::strlen(escaped));
    curl_free(escaped);
  }
  return out;
}

// Makes remote text fit one line of an error message: cuts it to limit bytes, then blanks control
// characters. The cast matters where char is signed, since bytes from 0x80 up would be negative
// there and be blanked as well.
std::string OneLine(std::string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

// The OAuth error answer {"error":"invalid_grant","error_description":"..."} or Google's
// {"error":{"status":..,"message":..}}, as a short text.
std::string ErrorOf(const std::string& body) {
  // For {"error":"invalid_grant","error_description":"busy"} the result is "invalid_grant: busy".
  // A body that is not JSON, or has no usable error member, falls through to its first 200 bytes.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_object()) {
    auto e = j.find("error");
    if (e != j.end() && e->is_string()) {
      std::string text = e->get<std::string>();
      auto d = j.find("error_description");
      if (d != j.end() && d->is_string()) text += ": " + d->get<std::string>();
      return OneLine(text, 500);
    }
    if (e != j.end() && e->is_object()) {
      auto text = [&](const char* name) {
        auto it = e->find(name);
        return it != e->end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      return OneLine(text("status") + ": " + text("message"), 500);
    }
  }
  return OneLine(body, 200);
}

// The transport error is checked first because status and body mean nothing without an answer. A
// status other than 200 is then explained through ErrorOf, and only a 200 body is searched for the
// token.
TokenGrant ReadGrant(const HttpAnswer& a, const std::string& from) {
  if (!a.error.empty()) return Refused("no token from " + from + ": " + a.error);
  if (a.status != 200) {
    return Refused("token refused by " + from + ": HTTP " + std::to_string(a.status) + " " +
                   ErrorOf(a.body));
  }
  auto j = nlohmann::json::parse(a.body, nullptr, false);
  TokenGrant g;
  if (j.is_object()) {
    auto token = j.find("access_token");
    auto expires = j.find("expires_in");
    if (token != j.end() && token->is_string() && !token->get<std::string>().empty()) {
      g.accessToken = token->get<std::string>();
      // A missing expires_in, or one that is not a JSON integer, such as "3599" in quotes, counts
      // as 3600 seconds.
      g.expiresIn = std::chrono::seconds(
          expires != j.end() && expires->is_number_integer() ? expires->get<long long>() : 3600);
      g.ok = true;
      // get_ref reaches the string inside the parsed tree, so the wipe hits that copy; get would
      // return a new one.
      OPENSSL_cleanse(token->get_ref<std::string&>().data(), token->get<std::string>().size());
      return g;
    }
  }
  return Refused("the token answer of " + from + " has no access_token");
}

TokenGrant Grant(const Credentials& c, const std::string& form, const Timeouts& timeouts) {
  std::string why;
  // Tested before the call is built, so a rejected token_uri is sent neither an assertion nor a
  // refresh token.
  if (!SafeForSecrets(c.tokenUri, &why)) return Refused("token_uri of " + c.origin + ": " + why);
  HttpCall call;
  call.url = c.tokenUri;
  call.headers = {"Content-Type: application/x-www-form-urlencoded"};
  call.body = form;
  call.connectTimeout = timeouts.connect;
  call.totalTimeout = timeouts.token;
  call.maxAnswerBytes = 1u << 20;
  return ReadGrant(Exchange(call), c.tokenUri);
}

}  // namespace

TokenGrant::~TokenGrant() {
  if (!accessToken.empty()) OPENSSL_cleanse(accessToken.data(), accessToken.size());
}

SignedJwt ServiceAccountAssertion(const Credentials& c, long long issuedAt) {
  nlohmann::ordered_json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", c.privateKeyId}};
  nlohmann::ordered_json claims = {{"iss", c.clientEmail},
                                   {"scope", kCloudPlatformScope},
                                   {"aud", c.tokenUri},
                                   {"iat", issuedAt},
                                   {"exp", issuedAt + 3600}};
  return SignJwtRs256(header.dump(), claims.dump(), c.privateKey);
}

TokenGrant FetchToken(const Credentials& c, const Timeouts& timeouts) {
  TokenGrant g;
  switch (c.kind) {
    case CredentialKind::kServiceAccount: {
      // iat and exp are seconds since the Unix epoch, so this needs the wall clock; a steady clock
      // has no fixed starting point.
      const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
      SignedJwt jwt = ServiceAccountAssertion(c, now);
      if (jwt.token.empty()) return Refused(c.origin + ": " + jwt.error);
      const std::string grantType = "urn:ietf:params:oauth:grant-type:jwt-bearer";
      std::string form = Form({{"grant_type", &grantType}, {"assertion", &jwt.token}});
      OPENSSL_cleanse(jwt.token.data(), jwt.token.size());  // good for an hour: a secret too
      g = Grant(c, form, timeouts);
      OPENSSL_cleanse(form.data(), form.size());
      break;
    }
    case CredentialKind::kAuthorizedUser: {
      const std::string grantType = "refresh_token";
      std::string form = Form({{"grant_type", &grantType},
                               {"client_id", &c.clientId},
                               {"client_secret", &c.clientSecret},
                               {"refresh_token", &c.refreshToken}});
      g = Grant(c, form, timeouts);
      OPENSSL_cleanse(form.data(), form.size());
      break;
    }
    case CredentialKind::kMetadata: {
      HttpCall call;
      call.method = "GET";
      call.url = "http://" + c.metadataHost + kMetadataTokenPath;
      call.headers = {"Metadata-Flavor: Google"};
      call.connectTimeout = timeouts.metadataConnect;
      call.totalTimeout = timeouts.token;
      call.maxAnswerBytes = 1u << 20;
      HttpAnswer a = Exchange(call);
      if (!a.error.empty()) {
        // Not on Google's infrastructure (or no emulated server): the chain has run out.
        return Refused(std::string(kNoCredentials) + " (" + kCredentialsEnv +
                       " is not set, no gcloud file, no metadata server at " + c.metadataHost +
                       ": " + a.error + ")");
      }
      // The server did answer, so a bad status or a body without a token is reported as a failure
      // of c.origin and not as missing credentials.
      g = ReadGrant(a, c.origin);
      break;
    }
  }
  // ReadGrant leaves quotaProject empty; it comes from the credentials, not from the answer.
  if (g.ok) g.quotaProject = c.quotaProject;
  return g;
}

TokenGrant FetchDefaultToken(const Timeouts& timeouts) {
  FoundCredentials found = FindCredentials();
  if (!found.ok) return Refused(found.error);
  return FetchToken(found.credentials, timeouts);
}

}  // namespace vek::gcloud
