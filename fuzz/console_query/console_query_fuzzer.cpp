// The console's records API (service/vekconsole): arbitrary bytes as the request target after
// "/api/" (the path, then "?" and the query string), served by the real handlers on their router
// the way the console's HTTP server hands them a request, over a records' store of the target's
// own. Input byte 0: bit 0 a token is configured, bit 1 the request carries it as a bearer
// header, bit 2 the store fails. The rest: the target.
// Checks: every answer is one of the API's statuses with a JSON body (an "error" text unless
// 200); a request that does not carry the configured token gets 401 (404 on a path that is no
// API) and never reaches the store; a search that reaches the store has a filter inside the
// API's bounds (limit 1..500, times not negative, a cursor of decimal start and hexadecimal id);
// a 400 never reaches the store; the query's decoding never grows the text.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vekconsole/console_api.h"
#include "vekhttpserver/router.h"
#include "vekrecords/record_store.h"

namespace {

using vek::records::CallFilter;
using vek::records::CallPage;
using vek::records::CallWithTurns;
using vek::records::MinuteStat;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Seen {
  bool failing = false;
  int reached = 0;  // store calls made
};

// What the input now running asks of the stores and saw them do; the console keeps its stores
// from one request to the next, so they look it up here on every call.
Seen* gSeen = nullptr;

// A store that answers from fixed records, checking what the handlers ask of it.
class FakeStore : public vek::records::RecordStore {
 public:
  vek::VekErr Open() override { return Result(); }
  void Close() override {}
  int SchemaVersion() override { return 1; }
  vek::VekErr Write(std::span<const vek::records::Record>) override { return Result(); }
  vek::VekErr DeleteBefore(int64_t, int64_t& removed) override {
    removed = 0;
    return Result();
  }
  vek::VekErr FindCalls(const CallFilter& f, CallPage& page) override {
    ++gSeen->reached;
    Check(f.limit >= 1 && f.limit <= 500);
    Check(f.fromMs >= 0 && f.toMs >= 0);
    if (f.before) {
      Check(!f.before->second.empty());
      for (char c : f.before->second) Check(std::isxdigit(static_cast<unsigned char>(c)) != 0);
    }
    vek::records::CallRecord call;
    call.id = "000000000014";
    call.callId = f.caller + "@" + f.agent;  // the filter's texts come back in the JSON
    call.startMs = f.fromMs;
    page.calls.push_back(call);
    page.next = std::make_pair(f.fromMs, std::string("0e"));
    return Result();
  }
  vek::VekErr Minutes(int64_t fromMs, int64_t toMs, std::vector<MinuteStat>& out) override {
    ++gSeen->reached;
    Check(fromMs >= 0 && toMs > fromMs && toMs - fromMs <= 24LL * 3600 * 1000);
    out.push_back({fromMs - fromMs % 60000, 3, 420});
    return Result();
  }
  vek::VekErr GetCall(const std::string& id, std::optional<CallWithTurns>& out) override {
    ++gSeen->reached;
    Check(!id.empty() && id.size() <= 200);
    if (id != "000000000014" && id != "1004@AGT") return Result();
    CallWithTurns c;
    c.call.id = "000000000014";
    c.call.callId = "1004@AGT";
    for (int n = 1; n <= 3; ++n) {
      vek::records::TurnRecord t;
      t.callRecordId = c.call.id;
      t.n = n;
      t.text = "turn";
      // Turn 2's utterance is a saved file that is gone, turn 3's not a .pcm: never read.
      if (n == 2) t.utterance = "/nonexistent/vek-fuzz/2.pcm";
      if (n == 3) t.utterance = "/etc/passwd";
      c.turns.push_back(t);
    }
    out = c;
    return Result();
  }

 private:
  vek::VekErr Result() const {
    return gSeen->failing ? vek::VekErr(vek::VEKERRInvalidParam, "the fuzz store fails")
                          : vek::VekErr();
  }
};

struct Api {
  vek::Router router;
  std::shared_ptr<vek::console::Console> console;
};

Api& ApiWith(bool token) {
  auto make = [](bool withToken) {
    auto api = std::make_unique<Api>();
    vek::console::ConsoleOptions o;
    if (withToken) o.token = "t0ken";
    o.newStore = [] { return std::make_unique<FakeStore>(); };
    o.sessions = [] { return nlohmann::ordered_json::array({{{"agent", "AGT"}}}); };
    api->console = vek::console::RegisterConsole(api->router, std::move(o));
    return api;
  };
  static std::unique_ptr<Api> open = make(false);
  static std::unique_ptr<Api> guarded = make(true);
  return token ? *guarded : *open;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool token = (data[0] & 1) != 0;
  const bool bearer = (data[0] & 2) != 0;
  Seen seen;
  seen.failing = (data[0] & 4) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  Check(vek::console::UrlDecode(rest).size() <= rest.size());

  vek::HttpRequest r;
  r.method = "GET";
  r.proto = "HTTP/1.1";
  r.remoteAddr = "127.0.0.1:40000";
  r.target = "/api/" + rest;
  const size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  if (bearer) r.headers.emplace_back("Authorization", "Bearer t0ken");

  vek::HttpResponse w;
  gSeen = &seen;
  Api& api = ApiWith(token);
  api.router.ServeHTTP(w, r);

  const int s = w.status;
  Check(s == 200 || s == 400 || s == 401 || s == 404 || s == 503);
  Check(!w.stream);  // /api/live: no feed is configured here, so never a stream
  const auto body = nlohmann::json::parse(w.body, nullptr, false);
  const bool wav = s == 200 && w.body.compare(0, 4, "RIFF") == 0;
  Check(wav || !body.is_discarded());
  if (s != 200) Check(body.is_object() && body.contains("error") && body["error"].is_string());
  if (token && !bearer) {
    // Only the token in the query ("?token=t0ken", encoded or not) lets such a request through;
    // a path that is no API is answered 404 without it.
    if (vek::console::UrlDecode(r.query).find("t0ken") == std::string::npos)
      Check((s == 401 || s == 404) && seen.reached == 0);
  }
  if (s == 400) Check(seen.reached == 0);
  return 0;
}
