// Texts that come from the network (station, caller number, agent name, bot and recogniser
// texts) are written to the log through LogText, so that a peer cannot start a line of its own
// or break the file's encoding.
#pragma once

#include <string>
#include <string_view>

namespace vek {

// `text` with every control character (C0, DEL and the C1 range) and every byte that is not part
// of a well-formed UTF-8 sequence written as \xHH (upper-case hex, one per byte). Well-formed
// UTF-8, Korean included, and everything printable is kept as it is.
std::string LogText(std::string_view text);
// The same of the first `maxBytes` bytes, with "..." after it when the text was longer (a peer's
// message, shown in a line of its own size).
std::string LogText(std::string_view text, size_t maxBytes);

}  // namespace vek
