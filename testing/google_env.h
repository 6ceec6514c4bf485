// gcloud-sim running in-process with a throw-away service account, and the process environment
// pointed at it (credentials file, both API endpoints) while the value lives. Every variable of
// the credential chain is set or cleared, so nothing of the machine's own Google setup is used;
// the old values come back at the end.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "gcloud/gcloud.h"
#include "gcloudsim.h"
#include "tempdir.h"

namespace vektest {

class GoogleSimEnv {
 public:
  static constexpr const char* kEmail = "callbot-test@sim-project.iam.gserviceaccount.com";

  explicit GoogleSimEnv(gcloudsim::Config config = {}) : sim_(std::move(config)) {
    for (const char* name : kVars) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    error_ = sim_.Start();
    key_ = gcloudsim::MakeRsaKey();
    sim_.AddServiceAccount(kEmail, key_.publicPem, "test-key");
    credentials_ = dir_.Write(
        "service-account.json",
        gcloudsim::ServiceAccountJson(kEmail, "test-key", key_.privatePem, sim_.TokenURL()));
    setenv("GOOGLE_APPLICATION_CREDENTIALS", credentials_.c_str(), 1);
    setenv("VEK_GOOGLE_SPEECH_ENDPOINT", sim_.BaseURL().c_str(), 1);
    setenv("VEK_GOOGLE_TTS_ENDPOINT", sim_.BaseURL().c_str(), 1);
    setenv("HOME", dir_.str().c_str(), 1);
    vek::gcloud::ForgetToken();
  }
  ~GoogleSimEnv() {
    sim_.Stop();
    for (const char* name : kVars) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    vek::gcloud::ForgetToken();
  }
  GoogleSimEnv(const GoogleSimEnv&) = delete;
  GoogleSimEnv& operator=(const GoogleSimEnv&) = delete;

  gcloudsim::Server& sim() { return sim_; }
  const std::string& error() const { return error_; }  // "" when the simulator started
  const std::string& credentialsFile() const { return credentials_; }
  const gcloudsim::KeyPair& key() const { return key_; }

 private:
  static constexpr const char* kVars[] = {"GOOGLE_APPLICATION_CREDENTIALS",
                                          "CLOUDSDK_CONFIG",
                                          "HOME",
                                          "GCE_METADATA_HOST",
                                          "GOOGLE_CLOUD_QUOTA_PROJECT",
                                          "VEK_GOOGLE_SPEECH_ENDPOINT",
                                          "VEK_GOOGLE_TTS_ENDPOINT"};

  TempDir dir_;
  gcloudsim::Server sim_;
  gcloudsim::KeyPair key_;
  std::string credentials_;
  std::string error_;
  std::map<std::string, std::string> saved_;
};

}  // namespace vektest
