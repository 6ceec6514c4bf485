// The replies that carry a binary payload: results (recognition, speaking rate, N-best, phonics,
// mid) behind their keyword, and the query records behind "ASR_ACK -c ". Also the
// common-lexicon requests, which change the server's model list.
#pragma once

#include <optional>
#include <string>

#include "lvcsrsim/frame.h"
#include "lvcsrsim/script.h"
#include "server_state.h"

namespace lvcsrsim {

struct PayloadReply {
  std::string keyword;  // result keyword; empty for a query record
  std::string payload;
};

// The name faults are keyed by: the request's word or keyword, or for the keyword-less queries
// "RESOURCE", "CHANNEL", "MODEL" or "TIMEOUT".
std::string requestKey(const Request& r);

// The payload reply to `r`, or nothing when `r` is not answered with one.
std::optional<PayloadReply> payloadReplyFor(const Request& r, const Utterance& utterance,
                                            const Script& script, ServerState& state);

// The whole reply frame for a payload reply.
std::string renderPayloadReply(const Request& r, const PayloadReply& reply);

// A payload of the same kind whose first count no reply could hold (for the fixed resource and
// time-out records, one cut short).
std::string malformedPayload(const Request& r);

// Handles "CREATE_COMMON_LEXICON_DATA" / "DELETE_COMMON_LEXICON_DATA": the acknowledgement, or
// nothing for any other request. A payload whose lengths disagree with its size is refused.
std::optional<bool> lexiconRequest(const Request& r, ServerState& state);

}  // namespace lvcsrsim
