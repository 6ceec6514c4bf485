// The process API from the bot's side: reading the service's request body and writing the answer,
// with the same JSON rules as the service's client (json_codec.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vekbotapi/process_api.h"

namespace botsim {

// Decodes a request body into `out` (keys matched exactly, then without regard to letter case;
// unknown keys skipped). Returns nothing on success, else why: a syntax error, a body that is not
// a JSON object, or the first value of the wrong type.
std::optional<std::string> DecodeProcessBody(std::string_view body, vek::ProcessBody& out);

// Writes an answer as one JSON object: "resultCode", "token", "action", "announceMents", "data"
// with the eight data keys, in the order of the records; no line break.
std::string MarshalProcessResp(const vek::ProcessResp& r);

// An error answer: {"resultCode":<code>,"message":<message>}.
std::string ErrorBody(int code, std::string_view message);

}  // namespace botsim
