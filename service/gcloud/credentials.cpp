/*
 * Finds the process's credentials and turns a credentials file into a Credentials value.
 * FindCredentials picks one source from the environment; a file goes through LoadFile to
 * ParseCredentialsFile, while the metadata server needs only a host name. Failures come back as an
 * error text that names the source, not as exceptions for bad JSON. The raw text, the parsed JSON
 * strings and the secret fields are each wiped by their own owner.
 */
#include "gcloud/credentials.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "gcloud/settings.h"

namespace vek::gcloud {
namespace {

void Wipe(std::string& s) {
  // OPENSSL_cleanse is used because a compiler may drop an ordinary overwrite of memory that is
  // not read again. It must come before clear(), which sets the size to zero.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

FoundCredentials Fail(std::string why) {
  FoundCredentials f;
  f.error = std::move(why);
  return f;
}

// The file's text, or nothing with the reason.
bool ReadFile(const std::string& path, std::string* text, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = std::strerror(errno);
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

FoundCredentials LoadFile(const std::string& path, const std::string& origin) {
  std::string text, why;
  if (!ReadFile(path, &text, &why)) return Fail(origin + " cannot be read: " + why);
  FoundCredentials f = ParseCredentialsFile(text, origin);
  // The result holds its own copies by now, so the file's text is wiped whether parsing succeeded
  // or not.
  OPENSSL_cleanse(text.data(), text.size());
  return f;
}

// A field of another type reads as empty, so the required-field checks treat it like a missing
// one.
std::string Field(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Credentials::~Credentials() {
  Wipe(privateKey);
  Wipe(clientSecret);
  Wipe(refreshToken);
}

FoundCredentials ParseCredentialsFile(std::string_view json, const std::string& origin) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and fails
  // the check below.
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  // The parsed copies of the secrets are wiped however this returns.
  struct WipeStrings {
    nlohmann::json& j;
    // The guard is declared after j, so it runs while j is still alive. It covers the top-level
    // strings, where the secret fields are read from.
    ~WipeStrings() {
      if (!j.is_object()) return;
      for (auto& [key, value] : j.items()) {
        // get_ref reaches the stored string itself; get would wipe a copy.
        if (value.is_string()) Wipe(value.get_ref<std::string&>());
      }
    }
  } wipe{j};
  if (!j.is_object()) return Fail(origin + " is not a JSON object");
  FoundCredentials f;
  Credentials& c = f.credentials;
  c.origin = origin;
  c.tokenUri = Field(j, "token_uri");
  if (c.tokenUri.empty()) c.tokenUri = kDefaultTokenUri;
  c.quotaProject = Field(j, "quota_project_id");
  std::string type = Field(j, "type");
  if (type == "service_account") {
    c.kind = CredentialKind::kServiceAccount;
    c.clientEmail = Field(j, "client_email");
    c.privateKeyId = Field(j, "private_key_id");
    c.privateKey = Field(j, "private_key");
    if (c.clientEmail.empty() || c.privateKey.empty()) {
      // The half-filled f is dropped here, and its destructor wipes any key already read.
      return Fail(origin + ": a service account needs client_email and private_key");
    }
  } else if (type == "authorized_user") {
    c.kind = CredentialKind::kAuthorizedUser;
    c.clientId = Field(j, "client_id");
    c.clientSecret = Field(j, "client_secret");
    c.refreshToken = Field(j, "refresh_token");
    if (c.clientId.empty() || c.clientSecret.empty() || c.refreshToken.empty()) {
      return Fail(origin + ": an authorized user needs client_id, client_secret and refresh_token");
    }
  } else {
    return Fail(origin + ": credentials of type \"" + type +
                "\" are not supported (service_account or authorized_user)");
  }
  f.ok = true;
  return f;
}

FoundCredentials FindCredentials() {
  FoundCredentials found;
  // An empty value counts as unset (as in Google's own libraries), so a unit file may list the
  // variable without a value.
  if (const std::string named = Env(kCredentialsEnv); !named.empty()) {
    found = LoadFile(named, "the file " + named + " (" + kCredentialsEnv + ")");
  } else {
    std::string dir = Env(kCloudsdkConfigEnv);
    // With neither variable set, dir and gcloudFile stay empty and the metadata server is chosen.
    if (dir.empty() && !Env("HOME").empty()) dir = Env("HOME") + "/.config/gcloud";
    std::string gcloudFile = dir.empty() ? "" : dir + "/" + kGcloudFile;
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined counts as absent and the
    // search moves on.
    if (!gcloudFile.empty() && std::filesystem::exists(gcloudFile, ec)) {
      found = LoadFile(gcloudFile, "the gcloud file " + gcloudFile);
    } else {
      found.ok = true;
      found.credentials.kind = CredentialKind::kMetadata;
      found.credentials.metadataHost = Env(kMetadataHostEnv);
      if (found.credentials.metadataHost.empty()) {
        found.credentials.metadataHost = kDefaultMetadataHost;
      }
      found.credentials.origin = "the metadata server " + found.credentials.metadataHost;
    }
  }
  if (found.ok) {
    std::string quota = Env(kQuotaProjectEnv);
    // The environment's quota project wins over the file's, and also applies to metadata
    // credentials.
    if (!quota.empty()) found.credentials.quotaProject = quota;
  }
  return found;
}

}  // namespace vek::gcloud
