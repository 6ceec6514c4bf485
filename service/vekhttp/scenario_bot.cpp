/*
 * Turns one process request into one JSON answer, choosing by method between hang-up, follow-up
 * and greeting. BOTPFunc decodes the request and its relay data, copies a scenario entry into the
 * answer, updates the token records and encodes the result. One mutex covers the pointer to the
 * scenario lists, the other the token table and the customer number. Each accessor locks for a
 * single access, and the mutexes are not recursive, so no accessor may be called while its mutex
 * is held.
 */
#include "vekhttp/scenario_bot.h"

#include <fmt/format.h>

#include <chrono>

#include "vekhttp/scenario_format.h"
#include "veklog/veklog.h"

namespace vek {

namespace {

// The one "uui" object every answer carries.
constexpr const char* kFixedUUI = R"({"test1":"testdata1231","test2":123,"test3":0.1})";
// The sum of the pieces a token is cut into, 8 + 2 + 13; the two dashes make the finished token 25
// characters long.
constexpr size_t kTokenSourceLength = 23;

int64_t SystemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// "[a b]": the call identifier split at its first "@".
std::string AgentParts(const std::string& callId) {
  auto at = callId.find('@');
  if (at == std::string::npos) return "[" + callId + "]";
  return "[" + callId.substr(0, at) + " " + callId.substr(at + 1) + "]";
}

// The answer fields that the greeting and the follow-up take from a scenario entry.
void FillFromEntry(scenario::Response& res, const ScenarioConfig& e) {
  // The token and the announcement file are left to the caller, because greeting and follow-up
  // fill them differently.
  res.ResultCode = 200;
  res.Action = e.Action;
  res.AnounceMents = e.AnounceMents;
  res.Data.Speed = std::to_string(e.Speed);
  res.Data.VoiceName = std::to_string(e.VoiceName);
  res.Data.Volume = std::to_string(e.Volume);
  res.Data.Pitch = std::to_string(e.Pitch);
  res.Data.MaxWaitTime = e.MaxWaitTime;
  res.Data.BargeIn = e.BargeIn;
  res.Data.SttMaxTime = e.SttMaxTime;
  res.Data.MaxDigit = e.MaxDigit;
  res.Data.RecodingFile = "Y";
}

}  // namespace

std::optional<std::string> createToken(std::string_view callId, int64_t nowMs) {
  std::string j(callId.substr(0, callId.find('@')));
  j += std::to_string(nowMs);
  // Must precede the cuts: substr throws when its start lies past the end. A 9-character
  // identifier plus 13 digits of time gives 22, one too few. Text beyond the 23rd character is
  // dropped, so a 19-character identifier keeps just the first 4 digits of the time.
  if (j.size() < kTokenSourceLength) return std::nullopt;
  return j.substr(0, 8) + "-" + j.substr(8, 2) + "-" + j.substr(10, 13);
}

std::optional<std::string> createToken(std::string_view callId) {
  return createToken(callId, SystemNowMs());
}

ScenarioSession::ScenarioSession(ScenarioBotOptions options)
    : options_(std::move(options)),
      scenarios_(std::make_shared<const ScenarioMap>(options_.scenarios)),
      nowMs_(SystemNowMs),
      session(options_.tokens) {}

void ScenarioSession::SetScenarios(ScenarioMap scenarios) {
  // The new map is built before the lock is taken, so readers wait only for the pointer swap.
  auto fresh = std::make_shared<const ScenarioMap>(std::move(scenarios));
  std::lock_guard lock(scenariosMu_);
  scenarios_ = std::move(fresh);
}

ResStatus ScenarioSession::GetSession(const std::string& token) {
  std::lock_guard lock(m);
  return session.Get(token, nowMs_());
}

void ScenarioSession::UpdateSession(const std::string& token, ResStatus status) {
  std::lock_guard lock(m);
  session.Put(token, std::move(status), nowMs_());
}

void ScenarioSession::RemoveSession(const std::string& token) {
  std::lock_guard lock(m);
  session.Erase(token);
}

size_t ScenarioSession::SessionCount() {
  std::lock_guard lock(m);
  return session.Size();
}

size_t ScenarioSession::QueuedTextBytes() {
  std::lock_guard lock(m);
  return session.TextBytes();
}

std::optional<ScenarioConfig> ScenarioSession::GetScnario(const std::string& dnis, size_t index) {
  std::shared_ptr<const ScenarioMap> lists;
  {
    std::lock_guard lock(scenariosMu_);
    // Copying the pointer keeps these lists alive after the lock is released, even if SetScenarios
    // swaps in others during the lookup.
    lists = scenarios_;
  }
  const ScenarioMap& map = *lists;
  auto it = map.find(dnis);
  if (it == map.end() || index >= it->second.size()) return std::nullopt;
  return it->second[index];
}

std::string ScenarioSession::CustomerTelno() {
  std::lock_guard lock(m);
  return customerTelno;
}

void ScenarioSession::BOTPFunc(HttpResponse& w, const HttpRequest& r) {
  scenario::Request req;
  // A decoding error does not end the request: the fields that were read still count, and it is
  // answered if "data" is among them.
  if (scenario::DecodeRequest(r.body, req)) {
    Log().Printf(LOG_LEVEL_INFO, -1, "response unmarshal error!!!!! ");
  }
  // The lines' texts are made only when the log keeps them.
  const bool told = LOG_LEVEL_INFO >= Log().Level;
  if (told) {
    Log().Printf(LOG_LEVEL_INFO, -1,
                 ">>>>>> DATA INFO - method [{}], agent [{}], token [{}] talk[{}]",
                 LogText(req.Method), LogText(AgentParts(req.CallId)), LogText(req.Token),
                 LogText(req.TalkText));
  }

  scenario::TransLateInfo info;
  if (!req.Data || !scenario::DecodeTransLateInfo(*req.Data, info)) {
    return;  // only relay clients (requests with "data") are answered: 200, empty body
  }

  scenario::Response res;
  // A request with talk text but no relay, neither "INIT" nor "HANGUP", matches no branch. It is
  // answered with result code 0 and just the fixed object and the phone number filled in.
  if (req.Method == "HANGUP") {
    res.ResultCode = 200;
    res.Token = req.Token;
    res.Data.SttMaxTime = 10;
    RemoveSession(req.Token);  // the conversation has ended: what it held goes
  } else if (req.Method != "INIT" && (req.TalkText.empty() || info.Use)) {
    auto e = GetScnario(req.Dnis, 2);
    if (!e) {
      w.abandon = true;  // no follow-up entry for this number: end without an answer
      return;
    }
    FillFromEntry(res, *e);
    res.Token = req.Token;
    res.AnnounceFilePath = e->AudioFilePath;
    {
      // The inner block frees the mutex before GetSession, which locks it again; holding it longer
      // would deadlock.
      std::lock_guard lock(m);
      if (customerTelno.empty()) customerTelno = req.TelNo;
    }
    if (info.Use) {
      // Both records are read before either is written.
      ResStatus own = GetSession(req.Token);
      ResStatus peer = GetSession(info.Token);
      if (!req.TalkText.empty()) {
        Log().PrintAnnouce(LogText(req.TalkText), req.TelNo == CustomerTelno());
        ResStatus queued;
        // The update replaces the peer's whole record, so a token holds one waiting text at a time
        // and its status is cleared.
        queued.Count = peer.Count + 1;
        queued.TransLateText = req.TalkText;
        UpdateSession(info.Token, std::move(queued));
        res.AnounceMents = req.TalkText;
      }
      // A waiting text takes precedence over the echo set above. Its place is then taken by the
      // entry's announcement, which the next request hears if nothing new was queued.
      if (!own.TransLateText.empty()) {
        Log().PrintAnnouce(LogText(own.TransLateText), false);
        res.AnounceMents = own.TransLateText;
        ResStatus spoken;
        spoken.Count = own.Count + 1;
        spoken.Status = e->Action;
        spoken.TransLateText = e->AnounceMents;
        UpdateSession(req.Token, std::move(spoken));
      }
      if (told) {
        Log().Printf(LOG_LEVEL_INFO, -1, "STT {}   | TTS {}", LogText(req.TalkText),
                     LogText(res.AnounceMents));
      }
    }
  } else if (req.Method == "INIT") {
    auto e = GetScnario(req.Dnis, 1);
    auto token = createToken(req.CallId, nowMs_());
    if (!e || !token) {
      w.abandon = true;  // no greeting for this number, or no token: end without an answer
      return;
    }
    FillFromEntry(res, *e);
    res.Token = *token;
    // A client that names its peer gets a token but no record; one appears once text is queued for
    // it.
    if (!info.Token.empty()) {
      res.AnounceMents = kRelayConnectedMent;
    } else {
      auto first = GetScnario(req.Dnis, 0);  // present whenever entry 1 is
      ResStatus created;
      created.Count = 1;
      created.Status = first ? first->Action : std::string();
      created.PreEventNum = 1;
      UpdateSession(*token, std::move(created));
    }
  }
  res.Data.UUI = kFixedUUI;
  res.Data.TelNo = req.TelNo;

  std::string text = scenario::EncodeResponse(res);
  // Logged before the body is completed, so the line lacks the final line break and the text has
  // not yet been moved away.
  Log().Printf(LOG_LEVEL_INFO, -1, "Send Message\n {}", text);
  if (told) Log().Printf(LOG_LEVEL_INFO, -1, "Send From {}\n", LogText(req.TelNo));
  w.status = 200;
  w.body = std::move(text);
  w.body += '\n';
}

}  // namespace vek
