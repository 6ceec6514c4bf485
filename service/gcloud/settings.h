// Names and limits of the Google layer.
#pragma once

#include <chrono>

namespace vek::gcloud {

// Full base URLs of the two APIs (for example "http://127.0.0.1:8123"); the defaults are Google's.
inline constexpr const char* kSpeechEndpointEnv = "VEK_GOOGLE_SPEECH_ENDPOINT";
inline constexpr const char* kTtsEndpointEnv = "VEK_GOOGLE_TTS_ENDPOINT";
inline constexpr const char* kDefaultSpeechEndpoint = "https://speech.googleapis.com";
inline constexpr const char* kDefaultTtsEndpoint = "https://texttospeech.googleapis.com";

// The credential chain's sources, in the order they are tried.
inline constexpr const char* kCredentialsEnv = "GOOGLE_APPLICATION_CREDENTIALS";
inline constexpr const char* kCloudsdkConfigEnv = "CLOUDSDK_CONFIG";
inline constexpr const char* kGcloudFile = "application_default_credentials.json";
inline constexpr const char* kMetadataHostEnv = "GCE_METADATA_HOST";  // host:port
inline constexpr const char* kDefaultMetadataHost = "metadata.google.internal";
inline constexpr const char* kMetadataTokenPath =
    "/computeMetadata/v1/instance/service-accounts/default/token";
inline constexpr const char* kQuotaProjectEnv = "GOOGLE_CLOUD_QUOTA_PROJECT";
inline constexpr const char* kDefaultTokenUri = "https://oauth2.googleapis.com/token";
inline constexpr const char* kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";

// The cause when the chain finds nothing.
inline constexpr const char* kNoCredentials = "no Google credentials found";

// A cached token is used until this long before it expires.
inline constexpr std::chrono::minutes kTokenEarlyRefresh{5};

struct Timeouts {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds recognize{30000};  // up to a minute of audio
  std::chrono::milliseconds synthesize{10000};
  std::chrono::milliseconds token{10000};  // a token grant
  std::chrono::milliseconds metadataConnect{1000};
};

}  // namespace vek::gcloud
