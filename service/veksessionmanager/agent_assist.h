// The agent-assist connection of a transcription call ("voicecapture" agents): the session hands it
// each recognised utterance. The websocket client implements it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vekerror/vekerror.h"

namespace vek {

class AgentAssistConn {
 public:
  virtual ~AgentAssistConn() = default;
  // The message for one utterance: direction "TX" or "RX", the room (the agent name), the text and
  // the direction's sequence number.
  virtual std::string SendMessage(std::string_view txrx, std::string_view roomID,
                                  std::string_view message, int64_t seq) = 0;
  // Sends a message built by SendMessage.
  virtual VekErr Write(const std::string& message) = 0;
};

}  // namespace vek
