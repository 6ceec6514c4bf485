// The call detail records: one per call, one per turn of its dialogue (or per transcribed
// utterance of a "voicecapture" call). Plain values: the sessions fill them, the writer queues
// them, each backend stores them, the console reads them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vek::records {

// What started a turn. The names are what the database and the API hold.
enum class TurnCause {
  Init,       // the call's first request to the bot
  Speech,     // the caller said something (or, on a transcription, one side did)
  Digits,     // a DTMF entry was completed
  NoInput,    // the caller said nothing in the time the answer allowed
  MaxSpeech,  // the caller spoke for longer than an utterance may last
};

// How a call ended. `InProgress` until it has.
enum class EndCause {
  InProgress,
  BotBye,        // the bot answered END: the gateway got a bye
  CallerHangup,  // the gateway ended the call
  Transfer,      // the bot answered TRANSFER (the number is in `transferTo`)
  Expiry,        // no event for the idle limit
  BotFailure,    // a failed bot turn ended or transferred the call (BOTFAIL)
  Shutdown,      // the service stopped with the call in progress
};

std::string_view TurnCauseName(TurnCause cause);
std::optional<TurnCause> TurnCauseFromName(std::string_view name);
std::string_view EndCauseName(EndCause cause);
std::optional<EndCause> EndCauseFromName(std::string_view name);

struct CallRecord {
  std::string id;        // the record's own id (transcriptions have no bot call id)
  std::string callId;    // the call id the bot sees; empty for transcriptions
  std::string server;    // which daemon wrote it ("<tenant>/<server id>")
  int session = -1;      // the session number that served it
  std::string agent;     // the AGENT name
  std::string station;   // the gateway's station
  std::string caller;    // the caller's number
  std::string mode;      // the agent action: "voicegateway" or "voicecapture"
  int64_t startMs = 0;   // ms since 1970: the call start signal
  int64_t answerMs = 0;  // the first command sent to the gateway (0: none)
  int64_t endMs = 0;     // 0 while in progress
  EndCause endCause = EndCause::InProgress;
  std::string transferTo;  // the TRANSFER's number
  int turns = 0;
  int botFailures = 0;

  int64_t DurationMs() const { return endMs > startMs ? endMs - startMs : 0; }
};

// Times are in milliseconds; -1 where the turn had no such step.
struct TurnRecord {
  std::string callRecordId;  // CallRecord::id
  int n = 0;                 // 1, 2, ... within the call
  int64_t atMs = 0;          // ms since 1970: when the turn started
  TurnCause cause = TurnCause::Init;
  std::string direction;     // "RX" (the caller) for a dialogue; "TX" or "RX" for a transcript
  std::string text;          // recognised text, or the digits (masked unless shown)
  std::string recognizer;    // the STT engine's name
  int64_t recognizeMs = -1;  // end of speech to the recognised text
  int64_t waitMs = -1;       // the caller's wait: end of speech (or last key) to the bot request
  int64_t botMs = -1;        // the bot's time to answer
  std::string action;        // the answer's action (STT, DTMF, TRANSFER, END)
  std::string announcement;  // the answer's announcement text
  int64_t ttsMs = -1;        // synthesis time
  bool ttsCached = false;    // the synthesis came from the cache
  int64_t firstByteMs = -1;  // start of the turn to the first byte of the gateway command
  bool bargeIn = false;      // the caller spoke over the announcement
  std::string utterance;     // the saved utterance file (when recordings are on)
};

// What the writer queues: a call's record (written at its start and again at its end, the second
// replacing the first) or a turn.
using Record = std::variant<CallRecord, TurnRecord>;

// "1234" -> "****": digits are kept masked unless the configuration shows them.
std::string MaskDigits(std::string_view digits);

// A new record id: 12 hex digits of the start time (ms) and 8 of randomness, so ids sort by time
// and two daemons writing one database do not collide.
std::string NewRecordId(int64_t startMs);

}  // namespace vek::records
