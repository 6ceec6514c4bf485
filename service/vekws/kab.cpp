#include "vekws/kab.h"

#include <fmt/format.h>

#include <chrono>

#include "vektext/json_escape.h"

namespace vek {

namespace {

// The server decodes JSON strings as a websocket text message must be: UTF-8, so a byte that is
// not becomes the replacement character itself.
void AppendJsonEscaped(std::string& out, std::string_view text) {
  text::AppendJsonEscaped(out, text, {});
}

}  // namespace

KAB::KAB(std::function<int64_t()> nowMs) : nowMs_(std::move(nowMs)) {}

int64_t KAB::Now() const {
  // An empty function, the default, tests false and falls through to the system clock.
  if (nowMs_) return nowMs_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::string& KAB::Frame(std::string_view frame) {
  message.clear();
  // Room for the text, some escapes and the four wrapping characters; a longer result just grows.
  message.reserve(frame.size() + frame.size() / 8 + 8);
  message += "[\"";
  AppendJsonEscaped(message, frame);
  message += "\"]";
  return message;
}

const std::string& KAB::Send(std::string_view destination, const std::string& body) {
  // The length is taken from the body before Frame escapes it. The body is already valid UTF-8, so
  // the second escaping replaces no byte and the count stays right.
  std::string frame =
      fmt::format("SEND\ndestination:{}\ncontent-length:{}\n\n", destination, body.size());
  frame += body;
  frame += '\0';
  return Frame(frame);
}

namespace {

// A literal frame with its closing NUL.
template <std::size_t N>
constexpr std::string_view WithNul(const char (&text)[N]) {
  return std::string_view(text, N);  // the array's own terminator is the frame's NUL
}

}  // namespace

const std::string& KAB::Connect() {
  return Frame(WithNul("CONNECT\naccept-version:1.1,1.0\nheart-beat:10000,10000\n\n"));
}

const std::string& KAB::Disconnect() { return Frame(WithNul("DISCONNECT\n\n")); }

const std::string& KAB::Subscribe(std::string_view agentID) {
  std::string frame = "SUBSCRIBE\nid:sub-0\ndestination:/call-botd/command/";
  frame += agentID;
  // The length is given because a plain literal would end at its NUL and lose it.
  frame += std::string_view("\n\n\0", 3);
  return Frame(frame);
}

namespace {

// {"room_id":"%s","room_status":"%s","counsellor":"%s"}
std::string RoomBody(std::string_view roomID, std::string_view status, std::string_view agentID) {
  // Only the ids are escaped; `status` goes in as it is, so callers must pass plain words such as
  // IN.
  std::string body = "{\"room_id\":\"";
  AppendJsonEscaped(body, roomID);
  body += "\",\"room_status\":\"";
  body += status;
  body += "\",\"counsellor\":\"";
  AppendJsonEscaped(body, agentID);
  body += "\"}";
  return body;
}

// {"timestamp":%d,"room_id":"%s","call_status":"%s"}
std::string CallBody(int64_t timestamp, std::string_view roomID, std::string_view status) {
  std::string body = fmt::format("{{\"timestamp\":{},\"room_id\":\"", timestamp);
  AppendJsonEscaped(body, roomID);
  body += "\",\"call_status\":\"";
  body += status;
  body += "\"}";
  return body;
}

}  // namespace

const std::string& KAB::RoomIn(std::string_view roomID, std::string_view agentID) {
  return Send("/set/room", RoomBody(roomID, "IN", agentID));
}

const std::string& KAB::RoomOut(std::string_view roomID, std::string_view agentID) {
  return Send("/set/room", RoomBody(roomID, "OUT", agentID));
}

const std::string& KAB::CallStart(std::string_view roomID, std::string_view /*callerNo*/) {
  return Send("/set/call", CallBody(Now(), roomID, "START"));
}

const std::string& KAB::CallEnd(std::string_view roomID, std::string_view /*callerNo*/) {
  return Send("/set/call", CallBody(Now(), roomID, "END"));
}

const std::string& KAB::SendMessage(std::string_view txrx, std::string_view roomID,
                                    std::string_view text, int64_t seq) {
  std::string body = fmt::format("{{\"timestamp\":{},\"room_id\":\"", Now());
  AppendJsonEscaped(body, roomID);
  body += fmt::format("\",\"seq\":{},\"txrx\":\"", seq);
  AppendJsonEscaped(body, txrx);
  body += '"';
  if (!text.empty()) {
    body += ",\"message\":\"";
    AppendJsonEscaped(body, text);
    body += '"';
  }
  body += '}';
  return Send("/set/counseling/message", body);
}

}  // namespace vek
