// The agent-assist server's messages (the server is called KAB here). Each message is one STOMP
// frame carried as the only string of a JSON array, the way a SockJS client sends it:
//   ["SEND\ndestination:/set/room\ncontent-length:53\n\n{\"room_id\":...}\u0000"]
// Room and call events and recognised utterances are SEND frames with a JSON body.
//
// Inserted texts (room id, agent id, direction, message) are written as JSON strings: a quote,
// backslash or control character is escaped in the body, and the whole frame is escaped again for
// the outer JSON string, so the server decodes exactly the original text. Texts without such
// characters give the plain substitution the server has always received. content-length is the
// UTF-8 byte count of the body as the server sees it after decoding the outer string. Bytes that
// are not UTF-8 become U+FFFD: a websocket text message must be UTF-8, and the server would drop
// the connection on anything else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vek {

class KAB {
 public:
  // `nowMs` gives the time stamps of the bodies (milliseconds since 1970); left out, the clock.
  explicit KAB(std::function<int64_t()> nowMs = nullptr);

  // Each builder stores its text in `message` and returns it.
  const std::string& Connect();
  const std::string& Disconnect();
  const std::string& Subscribe(std::string_view agentID);
  const std::string& RoomIn(std::string_view roomID, std::string_view agentID);
  const std::string& RoomOut(std::string_view roomID, std::string_view agentID);
  // `callerNo` is not part of the message.
  const std::string& CallStart(std::string_view roomID, std::string_view callerNo);
  const std::string& CallEnd(std::string_view roomID, std::string_view callerNo);
  // One recognised utterance; an empty `message` leaves the "message" key out.
  const std::string& SendMessage(std::string_view txrx, std::string_view roomID,
                                 std::string_view message, int64_t seq);
  const std::string& String() const { return message; }

  std::string message;

 private:
  const std::string& Send(std::string_view destination, const std::string& body);
  const std::string& Frame(std::string_view frame);
  int64_t Now() const;

  std::function<int64_t()> nowMs_;
};

}  // namespace vek
