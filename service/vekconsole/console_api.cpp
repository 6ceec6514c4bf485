#include "vekconsole/console_api.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "vekconsole/console_page.h"
#include "vekconsole/record_json.h"

namespace vek::console {

using nlohmann::ordered_json;
using records::CallFilter;
using records::CallPage;
using records::CallWithTurns;
using records::RecordStore;

namespace {

constexpr std::chrono::seconds kLivePing{15};
constexpr std::chrono::milliseconds kLiveWait{500};

// Texts that are not UTF-8 (a query's bytes, a caller number as the gateway sent it) go out with
// U+FFFD in place of each bad byte: a strict dump would throw and the request get no answer.
void Json(HttpResponse& w, int status, const ordered_json& body) {
  w.status = status;
  w.SetHeader("Content-Type", "application/json");
  w.SetHeader("Cache-Control", "no-store");
  w.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

void Error(HttpResponse& w, int status, const std::string& message) {
  Json(w, status, ordered_json{{"error", message}});
}

std::map<std::string, std::string> QueryParams(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = UrlDecode(pair.substr(0, eq));
    out[key] = eq == std::string_view::npos ? "" : UrlDecode(pair.substr(eq + 1));
  }
  return out;
}

bool ParseInt(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The cursor is "<start ms>.<record id>" of the last call of the page before.
bool ParseCursor(const std::string& text, std::pair<int64_t, std::string>& out) {
  size_t dot = text.find('.');
  if (dot == std::string::npos || dot + 1 >= text.size()) return false;
  if (!ParseInt(text.substr(0, dot), out.first)) return false;
  out.second = text.substr(dot + 1);
  for (char c : out.second) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Reads the filter of GET /api/calls; the error text when a parameter is bad.
std::string ReadFilter(const std::map<std::string, std::string>& params, CallFilter& f) {
  static const char* known[] = {"from", "to",    "caller", "agent", "endCause",
                                "text", "limit", "cursor", "token"};
  for (const auto& [key, value] : params) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) return "unknown parameter: " + key;
  }
  auto get = [&](const char* key) -> const std::string* {
    auto it = params.find(key);
    return it == params.end() ? nullptr : &it->second;
  };
  if (auto* v = get("from"); v && (!ParseInt(*v, f.fromMs) || f.fromMs < 0))
    return "from: milliseconds since 1970 expected";
  if (auto* v = get("to"); v && (!ParseInt(*v, f.toMs) || f.toMs < 0))
    return "to: milliseconds since 1970 expected";
  if (auto* v = get("caller")) f.caller = *v;
  if (auto* v = get("agent")) f.agent = *v;
  if (auto* v = get("text")) f.text = *v;
  if (auto* v = get("endCause")) {
    f.endCause = records::EndCauseFromName(*v);
    if (!f.endCause) return "endCause: unknown cause " + *v;
  }
  if (auto* v = get("limit")) {
    int64_t limit = 0;
    if (!ParseInt(*v, limit) || limit < 1 || limit > 500) return "limit: 1 to 500 expected";
    f.limit = static_cast<int>(limit);
  }
  if (auto* v = get("cursor")) {
    std::pair<int64_t, std::string> cursor;
    if (!ParseCursor(*v, cursor)) return "cursor: not one this API gave";
    f.before = cursor;
  }
  return "";
}

// An utterance the daemon saved: a .pcm file no larger than an utterance buffer can be (the path
// comes from the database, which must not make the console read any other file).
constexpr std::streamoff kMaxUtteranceBytes = 4 * 1024 * 1024;

std::string ReadUtterance(const std::string& path) {
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".pcm") != 0) return {};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() > kMaxUtteranceBytes) return {};
  in.seekg(0);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool TokenMatches(std::string_view given, std::string_view want) {
  unsigned char diff = given.size() == want.size() ? 0 : 1;
  const size_t n = std::max(given.size(), want.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    unsigned char b = i < want.size() ? static_cast<unsigned char>(want[i]) : 0;
    diff |= static_cast<unsigned char>(a ^ b);
  }
  return diff == 0;
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() + 0 &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string WavHeader(uint32_t dataBytes, uint32_t rate) {
  std::string h;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](uint16_t v) {
    h += static_cast<char>(v & 0xff);
    h += static_cast<char>(v >> 8);
  };
  h += "RIFF";
  u32(36 + dataBytes);
  h += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  h += "data";
  u32(dataBytes);
  return h;
}

class Console {
 public:
  explicit Console(ConsoleOptions options) : options_(std::move(options)) {}

  void Register(Router& router) {
    auto guard = [this](auto fn) {
      return [this, fn](HttpResponse& w, const HttpRequest& r) {
        if (!Authorized(r)) {
          w.SetHeader("WWW-Authenticate", "Bearer");
          return Error(w, 401, "a valid bearer token is required");
        }
        (this->*fn)(w, r);
      };
    };
    router.HandleFunc("GET", "/api/calls", guard(&Console::ListCalls));
    router.HandlePrefix("GET", "/api/calls/", guard(&Console::OneCall));
    router.HandleFunc("GET", "/api/sessions", guard(&Console::Sessions));
    router.HandleFunc("GET", "/api/minutes", guard(&Console::Minutes));
    router.HandleFunc("GET", "/api/live", guard(&Console::Live));
    router.HandlePrefix("GET", "/api/",
                        [](HttpResponse& w, const HttpRequest&) { Error(w, 404, "no such API"); });
    for (const PageFile& file : PageFiles()) {
      std::string type(file.type);
      std::string body(file.body);
      auto serve = [type, body](HttpResponse& w, const HttpRequest&) {
        w.SetHeader("Content-Type", type);
        w.SetHeader("Cache-Control", "no-cache");
        w.body = body;
      };
      router.HandleFunc("GET", std::string(file.path), serve, Dispatch::Inline);
      if (file.path == "/console/index.html")
        router.HandleFunc("GET", "/console", serve, Dispatch::Inline);
    }
  }

 private:
  bool Authorized(const HttpRequest& r) const {
    if (options_.token.empty()) return true;
    std::string header = r.Header("Authorization");
    constexpr std::string_view bearer = "Bearer ";
    if (header.size() > bearer.size() &&
        std::string_view(header).substr(0, bearer.size()) == bearer)
      return TokenMatches(std::string_view(header).substr(bearer.size()), options_.token);
    auto params = QueryParams(r.query);
    auto it = params.find("token");
    return it != params.end() && TokenMatches(it->second, options_.token);
  }

  // A store from the pool (opened), or none when the database cannot be reached.
  std::unique_ptr<RecordStore> TakeStore(std::string& why) {
    {
      std::lock_guard lock(mu_);
      if (!stores_.empty()) {
        auto store = std::move(stores_.back());
        stores_.pop_back();
        return store;
      }
    }
    if (!options_.newStore) {
      why = "call records are not kept (no RECORDS element)";
      return nullptr;
    }
    auto store = options_.newStore();
    if (!store) {
      why = "the records' store cannot be made";
      return nullptr;
    }
    if (VekErr err = store->Open()) {
      why = "the records' database cannot be reached";
      return nullptr;
    }
    return store;
  }

  void GiveBack(std::unique_ptr<RecordStore> store) {
    std::lock_guard lock(mu_);
    if (stores_.size() < 8) stores_.push_back(std::move(store));
  }

  // Runs `fn` on a pooled store; a store that failed is closed rather than given back.
  template <typename Fn>
  void WithStore(HttpResponse& w, Fn fn) {
    std::string why;
    auto store = TakeStore(why);
    if (!store) return Error(w, 503, why);
    if (VekErr err = fn(*store)) {
      Error(w, 503, "the records' database failed");
      return;
    }
    GiveBack(std::move(store));
  }

  void ListCalls(HttpResponse& w, const HttpRequest& r) {
    CallFilter filter;
    if (std::string bad = ReadFilter(QueryParams(r.query), filter); !bad.empty())
      return Error(w, 400, bad);
    WithStore(w, [&](RecordStore& store) {
      CallPage page;
      VekErr err = store.FindCalls(filter, page);
      if (err) return err;
      ordered_json calls = ordered_json::array();
      for (const auto& c : page.calls) calls.push_back(CallJson(c));
      ordered_json body{{"calls", calls}, {"next", nullptr}};
      if (page.next) body["next"] = std::to_string(page.next->first) + "." + page.next->second;
      Json(w, 200, body);
      return err;
    });
  }

  // /api/calls/{id} and /api/calls/{id}/turns/{n}/audio
  void OneCall(HttpResponse& w, const HttpRequest& r) {
    std::string_view rest = std::string_view(r.path).substr(std::string_view("/api/calls/").size());
    std::vector<std::string> parts;
    while (true) {
      size_t slash = rest.find('/');
      parts.push_back(UrlDecode(rest.substr(0, slash)));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (parts[0].empty() || parts[0].size() > 200) return Error(w, 400, "a call id is expected");
    int64_t n = 0;
    const bool audio = parts.size() == 4 && parts[1] == "turns" && parts[3] == "audio";
    if (audio && (!ParseInt(parts[2], n) || n < 1))
      return Error(w, 400, "turn: 1, 2, ... expected");
    if (parts.size() != 1 && !audio) return Error(w, 404, "no such API");
    WithStore(w, [&](RecordStore& store) {
      std::optional<CallWithTurns> call;
      VekErr err = store.GetCall(parts[0], call);
      if (err) return err;
      if (!call) {
        Error(w, 404, "no such call");
        return err;
      }
      if (!audio) {
        Json(w, 200, CallWithTurnsJson(*call));
        return err;
      }
      for (const auto& turn : call->turns) {
        if (turn.n != n) continue;
        if (turn.utterance.empty()) break;
        std::string pcm = ReadUtterance(turn.utterance);
        if (pcm.empty()) {
          Error(w, 404, "the utterance file is gone (deleted by the housekeeping?)");
          return err;
        }
        w.SetHeader("Content-Type", "audio/wav");
        w.body = WavHeader(static_cast<uint32_t>(pcm.size()), 8000) + pcm;
        return err;
      }
      Error(w, 404, "the turn has no saved utterance");
      return err;
    });
  }

  // The per-minute chart: GET /api/minutes?from=&to= (ms; at most a day).
  void Minutes(HttpResponse& w, const HttpRequest& r) {
    auto params = QueryParams(r.query);
    int64_t from = 0, to = 0;
    if (!ParseInt(params["from"], from) || !ParseInt(params["to"], to) || from < 0 || to <= from ||
        to - from > 24LL * 3600 * 1000)
      return Error(w, 400, "from and to: ms since 1970, at most a day apart");
    WithStore(w, [&](RecordStore& store) {
      std::vector<records::MinuteStat> minutes;
      VekErr err = store.Minutes(from, to, minutes);
      if (err) return err;
      ordered_json list = ordered_json::array();
      for (const auto& m : minutes)
        list.push_back({{"minute", m.minuteMs}, {"calls", m.calls}, {"meanWaitMs", m.meanWaitMs}});
      Json(w, 200, ordered_json{{"minutes", list}});
      return err;
    });
  }

  void Sessions(HttpResponse& w, const HttpRequest&) {
    Json(w, 200,
         ordered_json{
             {"sessions", options_.sessions ? options_.sessions() : ordered_json::array()}});
  }

  void Live(HttpResponse& w, const HttpRequest& r) {
    if (!options_.feed) return Error(w, 503, "no live events");
    if (streams_.fetch_add(1) >= options_.maxLiveStreams) {
      streams_.fetch_sub(1);
      return Error(w, 503, "too many live listeners");
    }
    int64_t after = options_.feed->LastId();
    int64_t given = 0;
    if (ParseInt(r.Header("Last-Event-ID"), given) && given >= 0 && given <= after) after = given;
    w.SetHeader("Content-Type", "text/event-stream");
    w.stream = [this, after](HttpStream& out) mutable {
      struct Release {
        std::atomic<int>& n;
        ~Release() { n.fetch_sub(1); }
      } release{streams_};
      if (!out.Write("retry: 1000\n\n")) return;
      auto lastWrite = std::chrono::steady_clock::now();
      while (!out.Stopping()) {
        std::vector<LiveEvent> events = options_.feed->After(after, kLiveWait);
        std::string text;
        for (const LiveEvent& e : events) {
          text +=
              "id: " + std::to_string(e.id) + "\nevent: " + e.type + "\ndata: " + e.data + "\n\n";
          after = e.id;
        }
        auto now = std::chrono::steady_clock::now();
        if (text.empty() && now - lastWrite >= kLivePing) text = ": ping\n\n";
        if (text.empty()) continue;
        if (!out.Write(text)) return;
        lastWrite = now;
      }
    };
    // The stream's wait is bounded (kLiveWait), so a stop ends it quickly.
    (void)r;
  }

  const ConsoleOptions options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<RecordStore>> stores_;
  std::atomic<int> streams_{0};
};

std::shared_ptr<Console> RegisterConsole(Router& router, ConsoleOptions options) {
  auto console = std::make_shared<Console>(std::move(options));
  console->Register(router);
  return console;
}

}  // namespace vek::console
