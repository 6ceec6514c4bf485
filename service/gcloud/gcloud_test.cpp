// The Google layer against gcloud-sim over loopback HTTP: each credential source, the token's
// reuse, the retry after a 401, every failure answer, and what goes over the wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "gcloud/base64.h"
#include "gcloud/gcloud.h"
#include "gcloud/token_cache.h"
#include "gcloudsim.h"
#include "lvcsrsim/pki.h"
#include "lvcsrsim/server.h"
#include "refusing_port.h"
#include "tempdir.h"

namespace vek::gcloud {
namespace {

using gcloudsim::Answer;
using gcloudsim::Api;
using Kind = gcloudsim::Answer::Kind;
using namespace std::chrono_literals;

// The simulator registers this address and the service account files carry it, so both sides must
// use the same constant for a token to be granted.
constexpr const char* kEmail = "callbot@sim-project.iam.gserviceaccount.com";
// SetUp clears these and the suite puts the old values back at its end. If the lookup of
// credentials or endpoints reads a variable that is not listed here, the developer's own setting
// reaches the tests.
constexpr const char* kChainVars[] = {kCredentialsEnv,  kCloudsdkConfigEnv, "HOME",
                                      kMetadataHostEnv, kQuotaProjectEnv,   kSpeechEndpointEnv,
                                      kTtsEndpointEnv};

// A second of 8 kHz audio: a ramp, so every byte value is sent.
std::vector<uint8_t> Utterance() {
  // One second is 8000 samples of two bytes each, hence 16000 bytes.
  std::vector<uint8_t> pcm(16000);
  // Seven shares no factor with 256, so 256 bytes in a row take each value once. Index 37, for
  // example, gives 259, which is stored as 3.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
  return pcm;
}

// The final 1 replaces a value already present, which the tests rely on when they point a variable
// elsewhere. The change is seen by the whole process, so the tests make it before they start
// session threads.
void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

// Shares one simulator, one key pair and one unused port among the tests, while the directories
// belong to the single test. The environment and the token are process-wide, so SetUp has to bring
// both back to a known state. Several table tests call it again between their rows for the same
// reason.
class GoogleLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only variables that are set get an entry, so the teardown can tell an unset variable from an
    // empty one.
    for (const char* name : kChainVars) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
    }
    sim_ = new gcloudsim::Server();
    ASSERT_EQ(sim_->Start(), "");
    key_ = new gcloudsim::KeyPair(gcloudsim::MakeRsaKey());
    // The simulator checks signatures against this public half; ServiceAccountFile hands the
    // private half and the same key id to the layer.
    sim_->AddServiceAccount(kEmail, key_->publicPem, "key-1");
    sim_->AddAuthorizedUser("client-1.apps", "client-secret-1", "refresh-token-1");
    // SetUp names this port as the metadata host, so a lookup that finds no file ends here and not
    // at a real metadata server when the tests run on a cloud machine.
    noMetadata_ = new vektest::RefusingPort();
  }
  static void TearDownTestSuite() {
    delete noMetadata_;
    delete key_;
    delete sim_;
    // Clearing comes first: a variable that was unset before the suite has no saved entry and must
    // end up unset again.
    for (const char* name : kChainVars) unsetenv(name);
    for (const auto& [name, value] : saved_) Set(name.c_str(), value);
  }

  // Every test starts with no credentials anywhere, the APIs at the simulator and no token.
  void SetUp() override {
    for (const char* name : kChainVars) unsetenv(name);
    // The directories are new for each test but not for each row of a table. A gcloud file left by
    // an earlier row would otherwise be found by a later one that expects none.
    std::filesystem::remove_all(home_.path() / ".config");
    std::filesystem::remove_all(dir_.path() / "sdk");
    Set("HOME", home_.str());
    Set(kMetadataHostEnv, "127.0.0.1:" + std::to_string(noMetadata_->port));
    Set(kSpeechEndpointEnv, sim_->BaseURL());
    Set(kTtsEndpointEnv, sim_->BaseURL() + "/");  // a trailing "/" is fine
    // Without this, the token of the previous test or row would still serve, and the credential
    // source under test would not be consulted.
    ForgetToken();
  }

  // An empty `tokenUri` means the simulator's own token endpoint. The file name is fixed, so a
  // second call in one test overwrites the first file.
  std::string ServiceAccountFile(const std::string& quota = "", const std::string& tokenUri = "") {
    return dir_.Write("sa.json", gcloudsim::ServiceAccountJson(
                                     kEmail, "key-1", key_->privatePem,
                                     tokenUri.empty() ? sim_->TokenURL() : tokenUri, quota));
  }
  // The client id and secret match the user registered with the simulator, so only `refresh`
  // decides whether the grant is accepted.
  std::string UserFile(const std::string& refresh = "refresh-token-1",
                       const std::string& quota = "") {
    return dir_.Write("user.json", gcloudsim::AuthorizedUserJson("client-1.apps", "client-secret-1",
                                                                 refresh, sim_->TokenURL(), quota));
  }

  // What the token requests since `from` asked for (grant types; "" for the metadata server).
  static std::vector<std::string> TokenRequests(size_t from) {
    // `from` is a length of the request log taken earlier and serves as the index of the first new
    // entry. API calls are skipped, and a metadata fetch appears as the word "metadata", so the
    // result compares directly with a row's list of grants.
    std::vector<std::string> out;
    auto all = sim_->Requests();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].api == Api::kToken) out.push_back(all[i].body);
      if (all[i].api == Api::kMetadata) out.push_back("metadata");
    }
    return out;
  }

  // The suite owns these through plain pointers: SetUpTestSuite creates them and TearDownTestSuite
  // deletes them.
  static inline gcloudsim::Server* sim_ = nullptr;
  static inline gcloudsim::KeyPair* key_ = nullptr;
  static inline vektest::RefusingPort* noMetadata_ = nullptr;
  static inline std::map<std::string, std::string> saved_;
  // GoogleTest builds a new fixture object for each test, so files written here do not carry over
  // to the next test.
  vektest::TempDir dir_;
  vektest::TempDir home_;
};

// Each row arranges one credential source, runs one recognition, and compares both the outcome and
// the exact token requests made on the way. The grants tell which source was used, which a
// successful transcript alone would not show.
TEST_F(GoogleLayer, EachCredentialSourceGetsATokenTheApiTakes) {
  const std::string jwt = "urn:ietf:params:oauth:grant-type:jwt-bearer";
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> grants;  // the token requests the recognition made
    const char* error;                // "" when it succeeds
  } cases[] = {
      {"service account file", [&] { Set(kCredentialsEnv, ServiceAccountFile()); }, {jwt}, ""},
      {"authorized user file", [&] { Set(kCredentialsEnv, UserFile()); }, {"refresh_token"}, ""},
      {"gcloud file under CLOUDSDK_CONFIG",
       [&] {
         // GOOGLE_APPLICATION_CREDENTIALS stays unset here. UserFile only supplies the content to
         // copy, so the file can be found through the configuration directory alone.
         Set(kCloudsdkConfigEnv, dir_.str() + "/sdk");
         dir_.Write("sdk/application_default_credentials.json", vektest::ReadWholeFile(UserFile()));
       },
       {"refresh_token"},
       ""},
      {"gcloud file under HOME",
       [&] {
         // CLOUDSDK_CONFIG is unset in this row, so the path has to be built from HOME, which
         // SetUp points at the test's own directory.
         home_.Write(".config/gcloud/application_default_credentials.json",
                     vektest::ReadWholeFile(ServiceAccountFile()));
       },
       {jwt},
       ""},
      {"metadata server", [&] { Set(kMetadataHostEnv, sim_->MetadataHost()); }, {"metadata"}, ""},
      {"an empty GOOGLE_APPLICATION_CREDENTIALS counts as unset",
       [&] {
         // Set but empty differs from unset for getenv; the row expects the lookup to carry on to
         // the metadata server all the same.
         Set(kCredentialsEnv, "");
         Set(kMetadataHostEnv, sim_->MetadataHost());
       },
       {"metadata"},
       ""},
      {"nothing anywhere", [] {}, {}, "no Google credentials found"},
      {"a named file that is missing does not fall through to the gcloud file",
       [&] {
         // Both later sources are made to work in this row, so falling through would succeed and
         // leave a grant in the log. The empty list of grants and the error together show that the
         // lookup stopped at the named file.
         Set(kCredentialsEnv, dir_.str() + "/missing.json");
         home_.Write(".config/gcloud/application_default_credentials.json",
                     vektest::ReadWholeFile(UserFile()));
         Set(kMetadataHostEnv, sim_->MetadataHost());
       },
       {},
       "missing.json (GOOGLE_APPLICATION_CREDENTIALS) cannot be read: No such file"},
      {"a service account whose key the server does not know",
       [&] {
         // The address and key id match the registered account but the key pair is new. The token
         // request is therefore sent, which is why the row lists a grant, and is refused on its
         // signature.
         gcloudsim::KeyPair other = gcloudsim::MakeRsaKey();
         Set(kCredentialsEnv,
             dir_.Write("other.json", gcloudsim::ServiceAccountJson(
                                          kEmail, "key-1", other.privatePem, sim_->TokenURL())));
       },
       {jwt},
       "HTTP 400 invalid_grant: Invalid JWT Signature."},
      {"a revoked refresh token",
       [&] { Set(kCredentialsEnv, UserFile("old-refresh")); },
       {"refresh_token"},
       "HTTP 400 invalid_grant"},
      {"a token endpoint over plain http elsewhere than loopback",
       [&] { Set(kCredentialsEnv, ServiceAccountFile("", "http://192.0.2.1/token")); },
       {},
       "refusing to send credentials over plain http to 192.0.2.1"},
      {"a file of another type",
       [&] { Set(kCredentialsEnv, dir_.Write("ext.json", R"({"type":"external_account"})")); },
       {},
       "\"external_account\" are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the row from a clean state; GoogleTest itself calls SetUp only once, before the test
    // body.
    SetUp();
    c.setup();
    // Taken after the setup step, so that only the requests of the recognition below are counted.
    const size_t before = sim_->Requests().size();
    Recognition r = Recognize(Utterance(), "ko-KR");
    EXPECT_EQ(TokenRequests(before), c.grants);
    // An empty error text marks a row that must succeed.
    if (*c.error == '\0') {
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_TRUE(r.heard);
      EXPECT_EQ(r.transcript, "예약을 변경하고 싶어요");
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      // If the log grew by exactly the token requests, no speech request was sent. With one
      // refused grant, for example, it must grow by 1 and not by 2.
      EXPECT_EQ(sim_->Requests().size() - before, c.grants.size()) << "the API was called";
    }
  }
}

// The rows cover the four combinations of file and environment. When both name a project, the
// environment's is sent; when neither does, the simulator sees an empty one.
TEST_F(GoogleLayer, QuotaProjectComesFromTheEnvironmentOrTheFile) {
  struct Case {
    std::string fileQuota;
    const char* env;
    std::string sent;
  } cases[] = {{"", nullptr, ""},
               {"file-project", nullptr, "file-project"},
               {"file-project", "env-project", "env-project"},
               {"", "env-project", "env-project"}};
  for (const Case& c : cases) {
    // Needed between rows: it removes the quota variable of the row before and the token obtained
    // with the earlier file.
    SetUp();
    Set(kCredentialsEnv, UserFile("refresh-token-1", c.fileQuota));
    if (c.env) Set(kQuotaProjectEnv, c.env);
    ASSERT_TRUE(Recognize(Utterance(), "ko-KR").ok);
    ASSERT_TRUE(Synthesize("안녕하세요", {"ko-KR", ""}, 8000).ok);
    auto requests = sim_->Requests();
    // The recognition fetches the token and the synthesis reuses it, so the last two log entries
    // are the speech call and then the synthesis call. A token fetch in between would shift this
    // index.
    EXPECT_EQ(requests[requests.size() - 2].quotaProject, c.sent);
    EXPECT_EQ(requests.back().quotaProject, c.sent);
  }
}

TEST_F(GoogleLayer, RequestsCarryTheAudioAndTextUnchanged) {
  Set(kCredentialsEnv, ServiceAccountFile());
  const std::vector<uint8_t> pcm = Utterance();
  ASSERT_TRUE(Recognize(pcm, "ko-KR").ok);
  gcloudsim::Request speech = sim_->Requests().back();
  EXPECT_EQ(speech.path, "/v1/speech:recognize");
  EXPECT_EQ(speech.contentType, "application/json");
  EXPECT_TRUE(speech.bearer);
  auto body = nlohmann::json::parse(speech.body);
  // The whole object is compared, so an additional field in the config fails the test as well as a
  // wrong value.
  EXPECT_EQ(body["config"],
            nlohmann::json::parse(
                R"({"encoding":"LINEAR16","sampleRateHertz":8000,"languageCode":"ko-KR"})"));
  // Decoding the sent text and comparing bytes checks the encoding over all byte values of the
  // ramp.
  EXPECT_EQ(Base64Decode(body["audio"]["content"].get<std::string>()), pcm);

  // The quotes, the bare ampersand, the Korean text and the trailing space would each show if the
  // text were trimmed, escaped as XML or rebuilt; only JSON escaping, undone by the parser, may
  // touch it.
  const std::string text = "<speak>예약 <break time=\"300ms\"/> & 변경</speak> ";
  Synthesis s = Synthesize(text, {"en-US", "en-US-Standard-C"}, 8000);
  ASSERT_TRUE(s.ok) << s.error;
  gcloudsim::Request tts = sim_->Requests().back();
  EXPECT_EQ(tts.path, "/v1/text:synthesize");
  EXPECT_EQ(tts.contentType, "application/json");
  auto t = nlohmann::json::parse(tts.body);
  EXPECT_EQ(t["input"]["ssml"], text);
  EXPECT_EQ(t["voice"]["languageCode"], "en-US");
  EXPECT_EQ(t["voice"]["name"], "en-US-Standard-C");
  // What comes back is exactly the samples of the container: no header byte.
  ASSERT_FALSE(sim_->Synthesized().empty());
  // The simulator keeps the samples it put into its answer, so equality also rules out a missing
  // or extra sample at either end.
  EXPECT_EQ(s.pcm, sim_->Synthesized().back());
}

// Counts tokens through the simulator and connections through the remote address of each request.
// The six sequential calls finish before the concurrent ones start, which is what lets the log be
// split by position.
TEST_F(GoogleLayer, OneTokenAndFewConnectionsServeManySessions) {
  Set(kCredentialsEnv, ServiceAccountFile());
  const size_t tokensBefore = sim_->TokensIssued();
  const size_t before = sim_->Requests().size();
  // Sessions one after another, each on a task of its own: one token, one kept connection.
  for (int i = 0; i < 6; ++i) {
    // Joining at once keeps the calls strictly one after another while each still runs on a new
    // thread, so a token or connection kept per thread would fail the counts below.
    std::thread([] { EXPECT_TRUE(Recognize(Utterance(), "ko-KR").ok); }).join();
  }
  // Four sessions at once, five utterances each.
  std::vector<std::thread> sessions;
  for (int t = 0; t < 4; ++t) {
    sessions.emplace_back([] {
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(Recognize(Utterance(), "ko-KR").ok);
    });
  }
  for (auto& s : sessions) s.join();
  // SetUp dropped the token, so the first call has to fetch one and the other 25 share it.
  EXPECT_EQ(sim_->TokensIssued() - tokensBefore, 1u);
  auto requests = sim_->Requests();
  std::set<std::string> sequential, concurrent;
  size_t api = 0;
  for (size_t i = before; i < requests.size(); ++i) {
    // The token request is in the log too and must not use up one of the first six places.
    if (requests[i].api != Api::kSpeech) continue;
    (api++ < 6 ? sequential : concurrent).insert(requests[i].remote);
  }
  // Six sequential calls and four times five concurrent ones make 26, with no retries among them.
  EXPECT_EQ(api, 26u);
  EXPECT_EQ(sequential.size(), 1u);  // the first connection served every later session
  EXPECT_LE(concurrent.size(), 4u);  // at most one per session at a time
}

TEST_F(GoogleLayer, SessionsThatNeedATokenAtOnceWaitForOneFetch) {
  Set(kCredentialsEnv, UserFile());
  // The delay holds the first fetch open long enough for the other sessions to arrive while no
  // token is cached yet.
  sim_->Script(Api::kToken, {Answer::Slow(300ms)});
  const size_t before = sim_->Requests().size();
  std::vector<std::thread> sessions;
  for (int t = 0; t < 8; ++t) {
    sessions.emplace_back([] { EXPECT_TRUE(Recognize(Utterance(), "ko-KR").ok); });
  }
  for (auto& s : sessions) s.join();
  // A session that did not wait for the running fetch would add a second entry here.
  EXPECT_EQ(TokenRequests(before).size(), 1u);
}

// The rows run in order on one cached token, without SetUp between them, because each row depends
// on the token state the previous one left.
TEST_F(GoogleLayer, A401IsRetriedOnceWithAFreshToken) {
  Set(kCredentialsEnv, ServiceAccountFile());
  // Puts a token in the cache, so a fetch counted in the first row can only come from the 401.
  ASSERT_TRUE(Recognize(Utterance(), "ko-KR").ok);  // a cached token

  // In the first row the script runs out after one 401, so the second call succeeds: two calls,
  // one new token. In the second row the new token is refused as well and the call fails without a
  // third attempt. In the last row the 403 is not retried, yet one token is fetched, since the one
  // refused before was dropped.
  struct Case {
    std::vector<Answer> script;
    bool ok;
    size_t calls;   // API requests
    size_t tokens;  // tokens fetched
  } cases[] = {
      {{Answer::Of(Kind::kUnauthorized)}, true, 2, 1},
      {{Answer::Of(Kind::kUnauthorized), Answer::Of(Kind::kUnauthorized)}, false, 2, 1},
      // The token refused twice is not used again.
      {{Answer::Error(403, "PERMISSION_DENIED", "no")}, false, 1, 1},
  };
  for (Case& c : cases) {
    const size_t calls = sim_->Count(Api::kSpeech);
    const size_t tokens = sim_->TokensIssued();
    sim_->Script(Api::kSpeech, c.script);
    Recognition r = Recognize(Utterance(), "ko-KR");
    EXPECT_EQ(r.ok, c.ok) << r.error;
    EXPECT_EQ(sim_->Count(Api::kSpeech) - calls, c.calls);
    EXPECT_EQ(sim_->TokensIssued() - tokens, c.tokens);
    if (!c.ok) {
      // The prefix matches both the 401 of the second row and the 403 of the third.
      EXPECT_NE(r.error.find("HTTP 40"), std::string::npos) << r.error;
    }
  }
  Synthesis s;
  // Synthesis has to recover from a single 401 in the same way.
  sim_->Script(Api::kTts, {Answer::Of(Kind::kUnauthorized)});
  s = Synthesize("네", {"ko-KR", ""}, 8000);
  EXPECT_TRUE(s.ok) << s.error;
}

TEST_F(GoogleLayer, EveryFailureAnswerOfRecognitionIsReported) {
  Set(kCredentialsEnv, ServiceAccountFile());
  Timeouts quick;
  // Well below the two seconds of the slow answer, so that row ends in a time-out and the test
  // stays short.
  quick.recognize = 500ms;
  struct Case {
    Api api;
    Answer answer;
    bool ok;
    bool heard;
    const char* error;
  } cases[] = {
      {Api::kSpeech, Answer::Of(Kind::kSuccess), true, true, ""},
      {Api::kSpeech, Answer::Of(Kind::kEmpty), true, false, ""},
      {Api::kSpeech, Answer::Of(Kind::kNoAlternatives), true, false, ""},
      {Api::kSpeech, Answer::Error(400, "INVALID_ARGUMENT", "Invalid recognition 'config'"), false,
       false, "HTTP 400 INVALID_ARGUMENT: Invalid recognition 'config'"},
      {Api::kSpeech, Answer::Error(503, "UNAVAILABLE", "The service is currently unavailable."),
       false, false, "HTTP 503 UNAVAILABLE: The service is currently unavailable."},
      {Api::kSpeech, Answer::Error(429, "RESOURCE_EXHAUSTED", "Quota exceeded"), false, false,
       "HTTP 429 RESOURCE_EXHAUSTED: Quota exceeded"},
      {Api::kSpeech, Answer::Of(Kind::kMalformedJson), false, false, "not a JSON object"},
      {Api::kSpeech, Answer::Slow(2s), false, false, "Operation timed out"},
      {Api::kToken, Answer::Error(400, "", "Account disabled"), false, false,
       "token refused by " /* ... */},
      {Api::kToken, Answer::Of(Kind::kMalformedJson), false, false, "has no access_token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << gcloudsim::ApiName(c.api) << " " << static_cast<int>(c.answer.kind));
    // With a cached token the rows that script the token endpoint would not reach it, and their
    // unused answer would wait for a later row.
    ForgetToken();
    sim_->Script(c.api, {c.answer});
    Recognition r = Recognize(Utterance(), "ko-KR", quick);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    EXPECT_EQ(r.heard, c.heard);
    // An empty expected text is found in any string, so the successful rows rest on the two checks
    // above.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
}

TEST_F(GoogleLayer, EveryFailureAnswerOfSynthesisIsReported) {
  Set(kCredentialsEnv, ServiceAccountFile());
  Timeouts quick;
  // Shorter than the slow answer of two seconds, which must end as a time-out.
  quick.synthesize = 500ms;
  struct Case {
    Answer answer;
    bool ok;
    bool audio;
    const char* error;
  } cases[] = {
      {Answer::Of(Kind::kSuccess), true, true, ""},
      {Answer::Of(Kind::kEmpty), true, false, ""},
      {Answer::Of(Kind::kBadBase64), false, false, "not valid base64"},
      {Answer::Of(Kind::kNonRiff), false, false, "not a RIFF/WAVE container"},
      {Answer::Of(Kind::kMalformedJson), false, false, "not a JSON object"},
      {Answer::Error(400, "INVALID_ARGUMENT", "Invalid SSML"), false, false,
       "HTTP 400 INVALID_ARGUMENT: Invalid SSML"},
      {Answer::Error(500, "INTERNAL", "Internal error"), false, false,
       "HTTP 500 INTERNAL: Internal error"},
      {Answer::Slow(2s), false, false, "Operation timed out"},
  };
  // The rows script only the synthesis call, so the token of the first row can serve the rest.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer.kind));
    sim_->Script(Api::kTts, {c.answer});
    Synthesis s = Synthesize("안녕하세요", {"ko-KR", ""}, 8000, quick);
    EXPECT_EQ(s.ok, c.ok) << s.error;
    // An empty answer counts as success without audio, so `ok` and the presence of samples are
    // checked separately.
    EXPECT_EQ(!s.pcm.empty(), c.audio);
    EXPECT_NE(s.error.find(c.error), std::string::npos) << s.error;
  }
  // Other rates are asked for and checked too.
  Synthesis wide = Synthesize("hello", {"ko-KR", ""}, 16000);
  ASSERT_TRUE(wide.ok) << wide.error;
  // The last logged request is the synthesis just made; its body shows that the rate came from the
  // argument.
  EXPECT_EQ(nlohmann::json::parse(sim_->Requests().back().body)["audioConfig"]["sampleRateHertz"],
            16000);
}

TEST_F(GoogleLayer, ABearerTokenNeverGoesOverPlainHttpBeyondLoopback) {
  Set(kCredentialsEnv, ServiceAccountFile());
  const size_t before = sim_->Requests().size();
  // This address belongs to a range reserved for documentation, so no real host is contacted even
  // if the refusal fails.
  Set(kSpeechEndpointEnv, "http://192.0.2.1:8080");
  Recognition r = Recognize(Utterance(), "ko-KR");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("refusing to send credentials over plain http to 192.0.2.1"),
            std::string::npos)
      << r.error;
  // The host is loopback here, so it must be the scheme that causes the refusal.
  Set(kTtsEndpointEnv, "ftp://127.0.0.1/");
  EXPECT_NE(Synthesize("x", {"ko-KR", ""}, 8000).error.find("not an http or https URL"),
            std::string::npos);
  // The credentials file is valid, so an unchanged log shows that the endpoint is checked before a
  // token is requested.
  EXPECT_EQ(sim_->Requests().size(), before);  // not even a token was fetched
  // Loopback names are fine over plain http.
  Set(kSpeechEndpointEnv, "http://localhost:" + std::to_string(sim_->Port()));
  EXPECT_TRUE(Recognize(Utterance(), "ko-KR").ok);
}

TEST_F(GoogleLayer, HttpsRefusesACertificateTheSystemDoesNotTrust) {
  // An https endpoint whose certificate (for 127.0.0.1) comes from a CA of its own.
  lvcsrsim::TestPki pki;
  std::string why;
  ASSERT_TRUE(lvcsrsim::makeTestPki(dir_.str(), &pki, &why)) << why;
  lvcsrsim::ServerOptions options;
  options.tls = true;
  options.certFile = pki.serverCert;
  options.keyFile = pki.serverKey;
  lvcsrsim::Server tls(options);
  ASSERT_TRUE(tls.start(&why)) << why;
  // The token still comes from the simulator over loopback http, so the failure below belongs to
  // the API call alone.
  Set(kCredentialsEnv, ServiceAccountFile());
  Set(kSpeechEndpointEnv, "https://127.0.0.1:" + std::to_string(tls.port()));
  Recognition r = Recognize(Utterance(), "ko-KR");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("SSL certificate problem"), std::string::npos) << r.error;
  // The handshake fails before HTTP starts, so the request with its bearer token was not
  // delivered.
  EXPECT_TRUE(tls.requests().empty());
}

TEST_F(GoogleLayer, AMetadataServerThatRefusesIsReported) {
  Set(kMetadataHostEnv, sim_->MetadataHost());
  // SetUp left no credential file, so the lookup reaches the metadata server, and its status must
  // show in the error.
  sim_->Script(Api::kMetadata, {Answer::Error(404, "", "not found")});
  Recognition r = Recognize(Utterance(), "ko-KR");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("HTTP 404"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace vek::gcloud
