// The bot simulator's script: the turns a call walks, one answer per request.
//
// Text format, one turn per line (blank lines and lines starting with "#" are skipped):
//
//   EXPECT ACTION [key=value ...] | announcement
//
//   INIT STT  bargeIn=N  | Hello, this is the demo bot. How can I help you?
//   STT  DTMF maxDigit=4 | Please enter your four digit customer number.
//   DTMF END             | Thank you. Goodbye.
//
// EXPECT is the method the request should carry ("*" accepts any); ACTION is the answer's
// "action". Everything after the first "|" is the announcement, trimmed. Keys (letter case does
// not matter): bargeIn, maxDigit, minDigit, digitTerm, sttMaxTime, maxNoInputTime, telNo, uui,
// recodingFile, resultCode, delayMs (wait before answering), status (HTTP status of the answer),
// heard (a branch chosen by what the caller said, below).
//
// One line "@final [key=value ...] | announcement" sets the answer for a call that has used up
// its turns; its action is always "END" (default announcement "Goodbye.").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vekbotapi/process_api.h"

namespace botsim {

inline constexpr std::string_view kAnyMethod = "*";
inline constexpr size_t kMaxScriptBytes = 1024 * 1024;
inline constexpr size_t kMaxTurns = 10000;
inline constexpr std::chrono::milliseconds kMaxDelay{600000};

struct Turn {
  std::string expect;                  // method the request should carry, or "*"
  vek::ProcessResp answer;             // token is filled per call when answering
  std::chrono::milliseconds delay{0};  // wait before answering
  int httpStatus = 200;
  int line = 0;  // where it was written, for messages
  // heard=w1,w2: a branch, taken when the request's talkText holds one of these words (whole
  // words, letter case ignored); heard=* takes any text. Consecutive turns with heard= are the
  // branches of one step, up to and including a heard=* branch: the first that matches
  // answers, and the call goes on after the step (no match: the final answer).
  std::vector<std::string> heard;
};

// Whether `talkText` holds one of `words` ("*" holds for any text), as heard= is matched.
bool Heard(const std::vector<std::string>& words, std::string_view talkText);

struct Script {
  std::vector<Turn> turns;
  Turn final;  // answer once the turns are used up (action "END")
};

// Parses the text format above. On an error returns nothing and sets `why`
// ("line 3: unknown key \"foo\"").
std::optional<Script> ParseScript(std::string_view text, std::string& why);
// Reads and parses a script file (at most kMaxScriptBytes).
std::optional<Script> LoadScript(const std::string& path, std::string& why);

}  // namespace botsim
