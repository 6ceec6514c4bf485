// UTF-8 as the network's texts must be (RFC 3629): the one check every module that passes a text
// on (the bot's JSON, the agent-assist frames, the log) makes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vek::text {

// Length (1 to 4) of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none:
// a stray continuation byte, a sequence cut short, an overlong form, a surrogate or a value above
// U+10FFFF. `codePoint`, when given, receives the character.
size_t Utf8Length(std::string_view s, uint32_t* codePoint = nullptr);

}  // namespace vek::text
