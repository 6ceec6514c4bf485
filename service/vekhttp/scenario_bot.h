// The built-in scenario bot: answers the process API (POST /platform/api/call/process) from the
// scenarios of the configuration, and relays what is said between two conversations.
//
// Scripted use: "INIT" gets entry 1 of the dialled number's scenario list (the greeting) and a new
// token; later requests get entry 2 (the follow-up); "HANGUP" is acknowledged.
// Relay use: a client sends its own token and, in "data", {"use":true,"token":<other side>}; what
// one side says is queued for the other side and spoken to it in the answer to its next request.
//
// Only requests that carry "data" are answered; any other request gets 200 with an empty body.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vekconf/vekconf.h"
#include "vekhttp/scenario_tokens.h"
#include "vekhttpserver/http_message.h"

namespace vek {

using ScenarioMap = std::map<std::string, std::vector<ScenarioConfig>>;

// What the bot needs of the configuration, taken at start-up.
struct ScenarioBotOptions {
  ScenarioBotOptions(ScenarioMap scenarios = {}, TokenLimits tokens = {})
      : scenarios(std::move(scenarios)), tokens(tokens) {}
  ScenarioMap scenarios;  // the scenario list of each dialled number (the DNIS elements)
  TokenLimits tokens;     // bounds of the per-token records
};

class ScenarioSession {
 public:
  explicit ScenarioSession(ScenarioBotOptions options);
  ScenarioSession(const ScenarioSession&) = delete;
  ScenarioSession& operator=(const ScenarioSession&) = delete;

  // The HTTP handler. A request whose dialled number has no usable scenario entry, or an "INIT"
  // whose call identifier is too short for a token, is ended without an answer.
  void BOTPFunc(HttpResponse& w, const HttpRequest& r);

  // A copy of the token's record, or a zero record for an unknown token.
  ResStatus GetSession(const std::string& token);
  // Stores the record for the token, replacing the whole previous one (within the table's
  // bounds, see TokenTable).
  void UpdateSession(const std::string& token, ResStatus status);
  // Forgets the token's record ("HANGUP": the conversation has ended).
  void RemoveSession(const std::string& token);
  // Records held, and the bytes of relay text waiting in them.
  size_t SessionCount();
  size_t QueuedTextBytes();
  // Entry `index` of the dialled number's scenario list, or nothing.
  std::optional<ScenarioConfig> GetScnario(const std::string& dnis, size_t index);

  // Replaces the scenario lists (SIGHUP): requests from now on read the new ones; a request in
  // progress finishes with the lists it began with.
  void SetScenarios(ScenarioMap scenarios);

  // The number that counts as the customer's: the telNo of the first follow-up request.
  std::string CustomerTelno();

  // Milliseconds since the Unix epoch used for new tokens (tests fix it).
  void SetClock(std::function<int64_t()> nowMs) { nowMs_ = std::move(nowMs); }

 private:
  const ScenarioBotOptions options_;
  mutable std::mutex scenariosMu_;  // guards scenarios_ (the pointer; the lists are immutable)
  std::shared_ptr<const ScenarioMap> scenarios_;
  std::function<int64_t()> nowMs_;
  std::mutex m;  // guards session and customerTelno, one access at a time
  TokenTable session;
  std::string customerTelno;
};

// The token of a conversation: the part of the call identifier before "@" followed by the time in
// milliseconds as decimal text, cut as 8 characters, "-", 2 characters, "-", 13 characters.
// Nothing when that text is shorter than 23 characters.
std::optional<std::string> createToken(std::string_view callId, int64_t nowMs);
std::optional<std::string> createToken(std::string_view callId);

// The greeting answered to a relay client that names its peer at "INIT".
inline constexpr const char* kRelayConnectedMent = "고객 연결 성공";

}  // namespace vek
