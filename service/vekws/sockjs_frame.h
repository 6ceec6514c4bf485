// What the agent-assist server sends on the websocket, as a SockJS server frames it:
//   "o"            the session is open
//   "h"            the server's heart-beat
//   "a[...]"       a JSON array of messages; each is a STOMP frame (CONNECTED, MESSAGE, ERROR...)
//   "c[code,why]"  the server closes the session
// A server reached on a raw websocket (a path ending in "/websocket") sends STOMP frames as they
// are. The client only needs the STOMP CONNECTED frame: its heart-beat header says how often the
// server wants to hear from the client. Everything else is logged and dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

struct ServerFrame {
  enum class Kind { Open, HeartBeat, Messages, Close, Unknown };
  Kind kind = Kind::Unknown;
  // The STOMP frames of "a[...]" (or the one raw frame), decoded.
  std::vector<std::string> messages;
  // A STOMP CONNECTED frame came; `clientHeartBeatMs` is the second value of its heart-beat
  // header (how often the server wants a client heart-beat; 0 none or unreadable).
  bool connected = false;
  int64_t clientHeartBeatMs = 0;
  // A STOMP ERROR frame came: its "message" header, or the start of its body.
  bool stompError = false;
  std::string errorText;
  // "c[...]": the close code (0 when unreadable).
  int closeCode = 0;
};

// Reads one websocket message from the server. Never throws; malformed input gives Unknown.
ServerFrame ReadServerFrame(std::string_view text);

}  // namespace vek
