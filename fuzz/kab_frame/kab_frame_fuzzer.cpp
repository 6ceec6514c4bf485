// Arbitrary server messages through the frame reader, and arbitrary texts through the escaping of
// the client's messages: no input may crash or read out of bounds; a heart-beat is only read from
// a CONNECTED frame; an escaped text is always a JSON string that decodes to UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "../common/exact_copy.h"
#include "vektext/json_escape.h"
#include "vekws/kab.h"
#include "vekws/sockjs_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ExactCopy input(data, size);
  const std::string_view text(input.data(), input.size());

  vek::ServerFrame f = vek::ReadServerFrame(text);
  if (f.clientHeartBeatMs < 0) std::abort();
  if (f.clientHeartBeatMs > 0 && !f.connected) std::abort();
  if (f.kind != vek::ServerFrame::Kind::Messages && !f.messages.empty()) std::abort();

  std::string escaped = "\"";
  vek::text::AppendJsonEscaped(escaped, text, {});  // as the client escapes its texts
  escaped += '"';
  auto decoded = nlohmann::json::parse(escaped, nullptr, false);
  if (!decoded.is_string()) std::abort();
  // Text that was UTF-8 without control characters comes back unchanged.
  bool plain = true;
  for (unsigned char c : text) plain = plain && c >= 0x20 && c < 0x80;
  if (plain && decoded.get<std::string>() != text) std::abort();
  return 0;
}
