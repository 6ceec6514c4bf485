// What the simulated server answers: the words recognised per channel, when its end-point
// detector fires, and the faults it injects.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lvcsrsim/payload.h"
#include "lvcsrsim/query_payload.h"

namespace lvcsrsim {

// How the server misbehaves on a request.
enum class Fault {
  None,
  Nack,       // acknowledgement "ASR_NACK" (for any request)
  Error,      // result reply "ASR_ERROR" (for any request)
  Silent,     // no reply at all: the client's read time-out runs out
  Garbage,    // a well-framed reply whose body means nothing
  Empty,      // a reply head with LENG 0
  Truncated,  // result requests: the payload cut in half; others: half a body, then hang up
  Malformed,  // result requests: a payload declaring an impossible word count
  HangUp,     // the connection is closed (TLS: after a close alert) instead of replying
};

// "nack", "error", "silent", "garbage", "empty", "truncated", "malformed", "hangup".
std::optional<Fault> faultFromName(const std::string& name);
const char* faultName(Fault fault);

// One recognition channel's behaviour (one OPEN ... CLOSE).
struct Utterance {
  RecognitionResult result;  // what every result fetch of the channel returns
  int epdAfterChunk = 0;     // 0: never; k: the reply to speech chunk k and later ones
  std::string epdWord = "EPD_FOUND";
  std::string speechWord = "RECEIV_OK";  // reply to the chunks before
  // The extra results of the channel.
  std::vector<RecognitionResult> nbest;  // N-best alternatives; empty: the result alone
  std::string phonicsJson;               // JSON of the phonics results ("" sends none)
  RecognitionResult mid;                 // mid result (also the answer to a phonics text)
  int32_t engineDetectionFlag = 0;
};

struct Script {
  // Channel n (counted over the whole server) plays utterances[n]; the last one repeats.
  // No utterance: empty results.
  std::vector<Utterance> utterances;
  // Faults by request name: a command word ("OPEN", "CLOSE", "SEND_RESULT", ...) or a keyword
  // without its colon ("SET_AUTHENTICATION", "SET_LEXICON", "MSG_SPEECH_DATA", ...).
  std::map<std::string, Fault> faults;
  // From which occurrence of the request (1-based, per connection) a fault applies.
  std::map<std::string, int> faultFrom;
  // The authentication text the server accepts; empty accepts any.
  std::string authCode;
  SpeakingRate speakingRate;  // answer to "SET_ADD_INFO"

  // What the server says about itself. Faults on the keyword-less queries are named
  // "RESOURCE", "CHANNEL", "MODEL" and "TIMEOUT".
  Resource resource;
  std::vector<ChannelState> channelStates = {{0, 2}, {1, 0}};
  int64_t usedChannels = 1;
  // Models with their keyword sets; "CREATE_COMMON_LEXICON_DATA" / "DELETE_COMMON_LEXICON_DATA"
  // add and remove keyword sets of the server's copy, which the model list then shows.
  std::vector<Model> models = {{0, "general", 0, 8000, 1.0f, {{1, "address", {}}}}};
  int64_t engineTimeout = 30;
  int64_t managerTimeout = 60;
  // Statistics by day; "SET_STATS" answers the entries within the range asked for.
  std::vector<StatEntry> statistics = {
      {20240101, 120, 3, 1, 0, 1920000, 95.5f, 4.25f, 64000, 96000, 3.5f},
      {20240102, 80, 1, 0, 1, 1280000, 61.0f, 3.75f, 48000, 72000, 2.5f}};
};

// An utterance recognising `words` (joined by spaces), with the JSON {"text":"..."} as its
// phonics rendering, the words before the last as its mid result, and itself as the only
// N-best alternative.
Utterance utteranceOf(const std::vector<std::string>& words, int epdAfterChunk = 0);

}  // namespace lvcsrsim
