// The console's API over real HTTP (libcurl against the service's HTTP server), on records in a
// real SQLite file.
#include "vekconsole/console_api.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "eventually.h"
#include "tempdir.h"
#include "vekhttpserver/http_server.h"
#include "vekrecords_sqlite/sqlite_store.h"

namespace {

using namespace vek::records;
using nlohmann::json;

// The outcome of one request. `status` stays 0 when no HTTP response came at all, so a comparison
// with an expected status also fails on a transport error.
struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string contentType;
  // Parsing with exceptions turned off gives a discarded value for a body that is not JSON. It is
  // not an object, which is why the tests assert is_object() and print the raw body.
  json Json() const { return json::parse(body, nullptr, false); }
};

// libcurl takes any return value other than the size it handed over as a write error and aborts
// the transfer, so the full count is returned.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One blocking GET on a fresh handle. An empty `token` sends no Authorization header at all, which
// is how the tests ask without a token or put it into the query instead.
Answer Get(uint16_t port, const std::string& target, const std::string& token = "t0ken") {
  Answer a;
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_slist* headers = nullptr;
  std::string auth = "Authorization: Bearer " + token;
  if (!token.empty()) headers = curl_slist_append(headers, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  // A handler that never answers fails the test after 30 seconds instead of hanging it.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  a.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  // The string belongs to the curl handle, so it is copied before the cleanup below. It is null
  // when the response had no Content-Type.
  if (type) a.contentType = type;
  // libcurl does not copy a header list, so it may be freed only once the transfer is over.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return a;
}

// The bot call id is derived from the start time: a call starting at 1004 gets "1004@AGT", which
// lets a test look the same call up by either id.
CallRecord Call(const std::string& id, int64_t start, const std::string& caller) {
  CallRecord c;
  c.id = id;
  c.callId = std::to_string(start) + "@AGT";
  c.server = "t/1";
  c.agent = "AGT";
  c.station = "1001";
  c.caller = caller;
  c.mode = "voicegateway";
  c.startMs = start;
  c.endMs = start + 1000;
  c.endCause = EndCause::BotBye;
  c.turns = 2;
  return c;
}

// Turn 1 is the opening of the call, with cause Init, and later ones are speech. `utterance` is
// the path of a saved audio file, or empty when the turn has none.
TurnRecord Turn(const std::string& call, int n, const std::string& text, std::string utterance) {
  TurnRecord t;
  t.callRecordId = call;
  t.n = n;
  t.cause = n == 1 ? TurnCause::Init : TurnCause::Speech;
  t.text = text;
  t.waitMs = 250;
  t.botMs = 40;
  t.action = "STT";
  t.announcement = "hello";
  t.utterance = std::move(utterance);
  return t;
}

// Each test gets its own directory, database, feed and server. SetUp only fills the database. The
// test then calls Start itself, because the token and the presence of records differ between
// tests.
class ConsoleApi : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("calls.db");
    auto store = NewSqliteStore(db_);
    ASSERT_FALSE(store->Open());
    // 1600 bytes are 800 samples of 16-bit audio. The bytes are not zero, so the comparison with
    // the served body shows that the content really came from this file.
    pcm_ = std::string(1600, '\x01');
    std::string audio = dir_.Write("voice/a.pcm", pcm_);
    // This file exists on disk, so a 404 for the turn that names it shows a refusal and not merely
    // a missing file.
    std::string secret = dir_.Write("secret.txt", "not an utterance");
    std::vector<Record> batch;
    // Thirty calls with ids 000000000010 to 000000000039 and starts 1000 to 1029. Odd ones come
    // from 0101, even ones from 0202. Call 14 (i = 4) has the audio and the text that is searched
    // for, call 15 points at the secret file.
    for (int i = 0; i < 30; ++i) {
      std::string id = "0000000000" + std::to_string(10 + i);
      batch.push_back(Call(id, 1000 + i, i % 2 ? "0101" : "0202"));
      batch.push_back(Turn(id, 1, "", ""));
      batch.push_back(Turn(id, 2, i == 4 ? "my card is lost" : "balance",
                           i == 4   ? audio
                           : i == 5 ? secret
                                    : ""));
    }
    ASSERT_FALSE(store->Write(batch));
  }
  void Start(std::string token, bool records = true) {
    vek::console::ConsoleOptions options;
    options.token = std::move(token);
    // Left unset, the option means that no records are kept. The factory hands out stores on the
    // same file that SetUp filled.
    if (records) options.newStore = [this] { return NewSqliteStore(db_); };
    options.feed = &feed_;
    options.sessions = [] {
      return nlohmann::ordered_json::array({{{"session", 0}, {"agent", "AGT"}, {"state", "idle"}}});
    };
    console_ = vek::console::RegisterConsole(router_, options);
    server_ = std::make_unique<vek::HttpServer>(router_);
    // Port 0 lets the system choose a free port, so tests can run side by side. The real number is
    // read back afterwards.
    ASSERT_EQ(server_->Listen("127.0.0.1", 0), nullptr);
    port_ = server_->Port();
    // Serve blocks until Stop, so it runs on its own thread. Its result is kept in the future and
    // checked in TearDown.
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  // The order matters: Stop makes Serve return, get() waits for that and checks that it ended
  // without an error, and only then is the server destroyed.
  void TearDown() override {
    if (server_) {
      server_->Stop();
      EXPECT_EQ(serving_.get(), nullptr);
      server_.reset();
    }
  }

  vektest::TempDir dir_;
  std::string db_;
  std::string pcm_;
  vek::console::LiveFeed feed_;
  vek::Router router_;
  // Declared before the server, so that it is destroyed after it: the handlers' state has to
  // outlive the server that calls them.
  std::shared_ptr<vek::console::Console> console_;
  std::unique_ptr<vek::HttpServer> server_;
  std::future<vek::VekErr> serving_;
  uint16_t port_ = 0;
};

TEST_F(ConsoleApi, TheTokenIsRequiredOnEveryApiRequest) {
  Start("t0ken");
  EXPECT_EQ(Get(port_, "/api/calls", "").status, 401);
  // A wrong letter case at full length and, below, a mere prefix of the token are both refused.
  EXPECT_EQ(Get(port_, "/api/calls", "t0keN").status, 401);
  EXPECT_EQ(Get(port_, "/api/calls", "t0ke").status, 401);
  EXPECT_EQ(Get(port_, "/api/sessions", "wrong").status, 401);
  // The id does not exist, yet the answer is 401 and not 404: the token is checked before anything
  // is revealed about the records.
  Answer refused = Get(port_, "/api/calls/x", "");
  EXPECT_EQ(refused.status, 401);
  EXPECT_TRUE(refused.Json().contains("error"));
  EXPECT_EQ(Get(port_, "/api/calls").status, 200);
  EXPECT_EQ(Get(port_, "/api/calls?token=t0ken", "").status, 200);
  // The page itself holds no records: it loads without the token and asks for it.
  Answer page = Get(port_, "/console", "");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_EQ(Get(port_, "/console/console.js", "").status, 200);
}

TEST_F(ConsoleApi, CallsAreListedNewestFirstWithFiltersAndACursor) {
  Start("t0ken");
  std::vector<std::string> seen;
  std::string target = "/api/calls?limit=12";
  // 30 calls at 12 a page take three requests (12, 12, 6). The bound of 5 ends the loop even if
  // `next` never became null.
  for (int page = 0; page < 5; ++page) {
    Answer a = Get(port_, target);
    ASSERT_EQ(a.status, 200) << a.body;
    json j = a.Json();
    for (const auto& c : j["calls"]) seen.push_back(c["id"]);
    if (j["next"].is_null()) break;
    target = "/api/calls?limit=12&cursor=" + j["next"].get<std::string>();
  }
  ASSERT_EQ(seen.size(), 30u);
  EXPECT_EQ(seen.front(), "000000000039");
  EXPECT_EQ(seen.back(), "000000000010");

  // Odd calls with starts from 1010 to 1020 are 1011, 1013, 1015, 1017 and 1019, so five. Both
  // limits are even and belong to the other caller, so the count does not depend on whether they
  // are inclusive.
  json j = Get(port_, "/api/calls?caller=0101&from=1010&to=1020").Json();
  ASSERT_EQ(j["calls"].size(), 5u);
  EXPECT_EQ(j["calls"][0]["caller"], "0101");
  EXPECT_EQ(j["calls"][0]["endCause"], "bot-bye");
  j = Get(port_, "/api/calls?text=card%20is").Json();
  ASSERT_EQ(j["calls"].size(), 1u);
  EXPECT_EQ(j["calls"][0]["id"], "000000000014");
  j = Get(port_, "/api/calls?endCause=transfer&agent=AGT").Json();
  EXPECT_TRUE(j["calls"].empty());
}

TEST_F(ConsoleApi, BadParametersGetA400WithAJsonError) {
  Start("t0ken");
  // The list covers limits just outside 1..500, values that are not numbers, negative times, an
  // unknown cause, malformed cursors, an unknown parameter name and turn numbers that are no
  // positive integer. The call in the last two exists, so only the turn number can be at fault.
  const char* bad[] = {"/api/calls?limit=0",
                       "/api/calls?limit=501",
                       "/api/calls?limit=ten",
                       "/api/calls?from=-5",
                       "/api/calls?to=yesterday",
                       "/api/calls?endCause=hungup",
                       "/api/calls?cursor=zzz",
                       "/api/calls?cursor=12.not-hex",
                       "/api/calls?colour=blue",
                       "/api/calls/000000000014/turns/zero/audio",
                       "/api/calls/000000000014/turns/-1/audio"};
  for (const char* target : bad) {
    SCOPED_TRACE(target);
    Answer a = Get(port_, target);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.contentType, "application/json");
    json j = a.Json();
    ASSERT_TRUE(j.is_object()) << a.body;
    EXPECT_TRUE(j["error"].is_string());
  }
  // A parameter that is not UTF-8 is named in the error with U+FFFD for the bad byte.
  for (const char* target : {"/api/calls?t%EF=1020", "/api/calls?endCause=%FF"}) {
    SCOPED_TRACE(target);
    Answer a = Get(port_, target);
    EXPECT_EQ(a.status, 400);
    json j = a.Json();
    ASSERT_TRUE(j.is_object()) << a.body;
    EXPECT_NE(j["error"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << a.body;
  }
  // Well-formed requests for something that does not exist get 404, as opposed to the 400 for
  // malformed ones above.
  EXPECT_EQ(Get(port_, "/api/nothing").status, 404);
  EXPECT_EQ(Get(port_, "/api/calls/nope").status, 404);
  EXPECT_EQ(Get(port_, "/api/calls/000000000014/what").status, 404);
}

// A caller number is stored as the gateway sent it: bytes that are not UTF-8 are listed as
// U+FFFD rather than failing the whole page.
TEST_F(ConsoleApi, ACallWhoseTextsAreNotUtf8IsListed) {
  auto store = NewSqliteStore(db_);
  ASSERT_FALSE(store->Open());
  // Start 5000 is later than that of any call from SetUp, so this one comes first and limit=1
  // returns just it.
  std::vector<Record> batch{Call("000000000099", 5000, "01\xff")};
  ASSERT_FALSE(store->Write(batch));
  Start("t0ken");
  Answer a = Get(port_, "/api/calls?limit=1");
  EXPECT_EQ(a.status, 200);
  json j = a.Json();
  ASSERT_TRUE(j.is_object()) << a.body;
  EXPECT_EQ(j["calls"][0]["caller"], "01\xEF\xBF\xBD");
}

TEST_F(ConsoleApi, ACallWithItsTurnsAndAnUtteranceAsWav) {
  Start("t0ken");
  Answer a = Get(port_, "/api/calls/1004@AGT");  // by the bot's call id
  ASSERT_EQ(a.status, 200) << a.body;
  json call = a.Json();
  EXPECT_EQ(call["id"], "000000000014");
  ASSERT_EQ(call["turns"].size(), 2u);
  EXPECT_EQ(call["turns"][1]["text"], "my card is lost");
  EXPECT_EQ(call["turns"][1]["waitMs"], 250);
  EXPECT_EQ(call["turns"][1]["hasAudio"], true);
  EXPECT_EQ(call["turns"][0]["cause"], "init");
  EXPECT_EQ(Get(port_, "/api/calls/000000000014").Json()["callId"], "1004@AGT");

  Answer wav = Get(port_, "/api/calls/000000000014/turns/2/audio");
  ASSERT_EQ(wav.status, 200);
  EXPECT_EQ(wav.contentType, "audio/wav");
  // 44 bytes of head and 1600 of samples, 1644 in all. The samples must follow the head unchanged.
  ASSERT_EQ(wav.body.size(), 44 + pcm_.size());
  EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.body.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.body.substr(44), pcm_);
  // Turn 1 exists but has no utterance, while turn 9 below does not exist. Both give 404.
  EXPECT_EQ(Get(port_, "/api/calls/000000000014/turns/1/audio").status, 404);
  // Only the daemon's utterance files are served, whatever path a record holds.
  EXPECT_EQ(Get(port_, "/api/calls/000000000015/turns/2/audio").status, 404);
  EXPECT_EQ(Get(port_, "/api/calls/000000000014/turns/9/audio").status, 404);
}

TEST_F(ConsoleApi, CallsPerMinuteForTheChart) {
  Start("t0ken");
  Answer a = Get(port_, "/api/minutes?from=0&to=60000");
  ASSERT_EQ(a.status, 200) << a.body;
  json j = a.Json();
  // Starts from 1000 to 1029 ms all fall into minute 0, so one entry holds all 30 calls.
  ASSERT_EQ(j["minutes"].size(), 1u);
  EXPECT_EQ(j["minutes"][0]["minute"], 0);
  EXPECT_EQ(j["minutes"][0]["calls"], 30);
  // A range without its end is refused, and so is one that is too long.
  EXPECT_EQ(Get(port_, "/api/minutes?from=5").status, 400);
  EXPECT_EQ(Get(port_, "/api/minutes?from=0&to=999999999999").status, 400);
}

TEST_F(ConsoleApi, WithoutRecordsTheCallQueriesAnswer503AndTheRestWorks) {
  // With an empty token configured, requests without any header are accepted, so the 503 comes
  // from the absent store and not from the token check.
  Start("", false);
  Answer a = Get(port_, "/api/calls", "");
  EXPECT_EQ(a.status, 503);
  EXPECT_TRUE(a.Json()["error"].is_string());
  Answer s = Get(port_, "/api/sessions", "");
  ASSERT_EQ(s.status, 200);
  EXPECT_EQ(s.Json()["sessions"][0]["agent"], "AGT");
}

// Reads /api/live on a thread of its own until stopped.
class LiveReader {
 public:
  // The token goes into the query, as a browser's EventSource has to send it. A non-empty
  // `lastEventId` imitates a browser that reconnects. No timeout is set, because the stream stays
  // open until stop_.
  LiveReader(uint16_t port, std::string lastEventId = "") {
    thread_ = std::thread([this, port, lastEventId] {
      CURL* curl = curl_easy_init();
      std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/live?token=t0ken";
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_slist* headers = nullptr;
      std::string last = "Last-Event-ID: " + lastEventId;
      if (!lastEventId.empty()) headers = curl_slist_append(headers, last.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      // curl_easy_setopt is variadic, so the unary plus is needed to turn the lambda into a plain
      // function pointer. Returning 0 for received data makes libcurl abort the transfer.
      curl_easy_setopt(
          curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* self) {
            auto* r = static_cast<LiveReader*>(self);
            std::lock_guard lock(r->mu_);
            r->text_.append(d, s * n);
            return r->stop_ ? size_t{0} : s * n;
          });
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
      // The write callback runs only when data arrives. The progress callback is also called while
      // the stream is silent, and its non-zero result ends the transfer then. libcurl calls it
      // only with NOPROGRESS set to 0.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(
          curl, CURLOPT_XFERINFOFUNCTION,
          +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
            return static_cast<LiveReader*>(self)->stop_.load() ? 1 : 0;
          });
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
      curl_easy_perform(curl);
      char* type = nullptr;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
      {
        std::lock_guard lock(mu_);
        if (type) type_ = type;
      }
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    });
  }
  // The flag must be set before the join, since the thread ends only when one of the callbacks
  // sees it.
  ~LiveReader() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy made under the lock, because the curl thread may be appending at the same time.
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
  std::string type_;
  std::atomic<bool> stop_{false};
  // Declared last, so that the members the thread uses are constructed before it can start.
  std::thread thread_;
};

TEST_F(ConsoleApi, LiveEventsStreamAndAReconnectMissesNone) {
  Start("t0ken");
  {
    LiveReader reader(port_);
    // Waiting for the opening "retry:" line makes sure that the stream is established before the
    // first event is published.
    ASSERT_TRUE(
        vektest::Eventually([&] { return reader.Text().find("retry:") != std::string::npos; }));
    feed_.Publish("call-started", R"({"id":"a"})");
    feed_.Publish("turn", R"({"id":"a","n":1})");
    // The whole frame is compared, up to the blank line that ends an event. The ids are 1 and 2
    // because the fixture's feed is new.
    ASSERT_TRUE(vektest::Eventually([&] {
      return reader.Text().find("id: 2\nevent: turn\ndata: {\"id\":\"a\",\"n\":1}\n\n") !=
             std::string::npos;
    })) << reader.Text();
    EXPECT_NE(reader.Text().find("id: 1\nevent: call-started\n"), std::string::npos);
  }
  // The block above has ended, and the reader's destructor joined its thread, so this event, id 3,
  // can only reach the next listener from the ring.
  feed_.Publish("call-ended", R"({"id":"a"})");  // while nobody listened
  LiveReader again(port_, "2");
  ASSERT_TRUE(vektest::Eventually([&] {
    return again.Text().find("id: 3\nevent: call-ended\n") != std::string::npos;
  })) << again.Text();
  // Events are sent in id order, so once 3 has arrived, a repeated 2 would already be in the text.
  EXPECT_EQ(again.Text().find("id: 2\n"), std::string::npos);
}

TEST(ConsoleText, TokensUrlsAndWavHeads) {
  using namespace vek::console;
  EXPECT_TRUE(TokenMatches("abc", "abc"));
  // The wrong tokens differ in one character at equal length, are too short, too long or empty.
  EXPECT_FALSE(TokenMatches("abd", "abc"));
  EXPECT_FALSE(TokenMatches("ab", "abc"));
  EXPECT_FALSE(TokenMatches("abcd", "abc"));
  EXPECT_FALSE(TokenMatches("", "abc"));
  // %20 and + both become a blank and %2F a slash, while %zz is no valid escape and stays as
  // written.
  EXPECT_EQ(UrlDecode("a%20b+c%2F%zz"), "a b c/%zz");
  EXPECT_EQ(WavHeader(100, 8000).size(), 44u);
}

}  // namespace
