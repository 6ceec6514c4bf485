/*
 * Turns call and turn records into JSON objects, keeping the keys in the order written here. The
 * functions only read their arguments and build new values, with enum values shown by name.
 */
#include "vekconsole/record_json.h"

namespace vek::console {

using nlohmann::ordered_json;

ordered_json CallJson(const records::CallRecord& c) {
  return ordered_json{{"id", c.id},
                      {"callId", c.callId},
                      {"server", c.server},
                      {"session", c.session},
                      {"agent", c.agent},
                      {"station", c.station},
                      {"caller", c.caller},
                      {"mode", c.mode},
                      {"start", c.startMs},
                      {"answer", c.answerMs},
                      {"end", c.endMs},
                      {"durationMs", c.DurationMs()},
                      {"endCause", records::EndCauseName(c.endCause)},
                      {"transferTo", c.transferTo},
                      {"turnCount", c.turns},
                      {"botFailures", c.botFailures}};
}

// The path of the utterance file is not given out. Clients only learn from hasAudio whether there
// is one to ask for.
ordered_json TurnJson(const records::TurnRecord& t) {
  return ordered_json{{"n", t.n},
                      {"at", t.atMs},
                      {"cause", records::TurnCauseName(t.cause)},
                      {"direction", t.direction},
                      {"text", t.text},
                      {"recognizer", t.recognizer},
                      {"recognizeMs", t.recognizeMs},
                      {"waitMs", t.waitMs},
                      {"botMs", t.botMs},
                      {"action", t.action},
                      {"announcement", t.announcement},
                      {"ttsMs", t.ttsMs},
                      {"ttsCached", t.ttsCached},
                      {"firstByteMs", t.firstByteMs},
                      {"bargeIn", t.bargeIn},
                      {"hasAudio", !t.utterance.empty()}};
}

ordered_json CallWithTurnsJson(const records::CallWithTurns& call) {
  ordered_json j = CallJson(call.call);
  // Set before the loop, so that a call without turns shows an empty list and not a missing key.
  j["turns"] = ordered_json::array();
  for (const auto& t : call.turns) j["turns"].push_back(TurnJson(t));
  return j;
}

}  // namespace vek::console
