#include "vekws/sockjs_frame.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace vek {

namespace {

constexpr std::size_t kErrorTextMax = 200;

bool ToMillis(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && out >= 0;
}

// The next line of a STOMP frame (without its LF and an optional CR before it).
std::string_view NextLine(std::string_view& rest) {
  std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Looks at one STOMP frame: CONNECTED (its heart-beat) and ERROR matter, the rest does not.
void ReadStomp(std::string_view frame, ServerFrame& out) {
  // Heart-beats from the server are bare line ends before a frame.
  while (!frame.empty() && (frame.front() == '\n' || frame.front() == '\r')) frame.remove_prefix(1);
  std::string_view command = NextLine(frame);
  const bool connected = command == "CONNECTED";
  const bool error = command == "ERROR";
  if (!connected && !error) return;
  if (connected) out.connected = true;
  if (error) out.stompError = true;
  for (;;) {
    if (frame.empty()) break;
    std::string_view line = NextLine(frame);
    if (line.empty()) break;  // the end of the headers
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (connected && name == "heart-beat") {
      // "sx,sy": sy is how often the server wants to hear from the client. The first header of a
      // name counts (STOMP's rule for repeated headers).
      std::size_t comma = value.find(',');
      int64_t sx = 0;
      int64_t sy = 0;
      if (comma != std::string_view::npos && ToMillis(value.substr(0, comma), sx) &&
          ToMillis(value.substr(comma + 1), sy)) {
        out.clientHeartBeatMs = sy;
      }
      break;
    }
    if (error && name == "message" && out.errorText.empty()) {
      out.errorText = std::string(value.substr(0, kErrorTextMax));
    }
  }
  if (error && out.errorText.empty()) {
    std::size_t nul = frame.find('\0');
    out.errorText = std::string(frame.substr(0, std::min(nul, kErrorTextMax)));
  }
}

}  // namespace

ServerFrame ReadServerFrame(std::string_view text) {
  ServerFrame out;
  if (text.empty()) return out;
  switch (text.front()) {
    case 'o':
      if (text.size() == 1) out.kind = ServerFrame::Kind::Open;
      return out;
    case 'h':
      if (text.size() == 1) out.kind = ServerFrame::Kind::HeartBeat;
      return out;
    case 'a': {
      auto array = nlohmann::json::parse(text.substr(1), nullptr, false);
      if (!array.is_array()) return out;
      for (const auto& item : array) {
        if (!item.is_string()) return ServerFrame{};
      }
      out.kind = ServerFrame::Kind::Messages;
      for (const auto& item : array) out.messages.push_back(item.get<std::string>());
      break;
    }
    case 'c': {
      auto array = nlohmann::json::parse(text.substr(1), nullptr, false);
      if (!array.is_array()) return out;
      out.kind = ServerFrame::Kind::Close;
      if (!array.empty() && array[0].is_number_integer()) {
        auto code = array[0].get<int64_t>();
        if (code > 0 && code < 65536) out.closeCode = static_cast<int>(code);
      }
      return out;
    }
    default:
      // A raw websocket endpoint sends the STOMP frame itself.
      if (text.starts_with("CONNECTED") || text.starts_with("ERROR")) {
        out.kind = ServerFrame::Kind::Messages;
        out.messages.emplace_back(text);
        break;
      }
      return out;
  }
  for (const auto& m : out.messages) ReadStomp(m, out);
  return out;
}

}  // namespace vek
