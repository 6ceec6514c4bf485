// A text written as the inside of a JSON string (RFC 8259), the one way every JSON the service
// builds by hand escapes its texts. Two peers read the result differently, so the style says what
// more than the standard escapes is done.
#pragma once

#include <string>
#include <string_view>

namespace vek::text {

struct JsonEscapeStyle {
  // "<", ">", "&", U+2028 and U+2029 as \u escapes too, so that the JSON is safe inside HTML and
  // JavaScript (what the bot platform has always received).
  bool htmlSafe = false;
  // A byte that is not part of well-formed UTF-8 becomes the escape "\ufffd" (true) or the
  // replacement character U+FFFD itself (false: a websocket text message must be UTF-8, and its
  // frame is escaped once more around it).
  bool invalidAsEscape = false;
};

// Appends `text` escaped: quote, backslash and the control characters (\b \f \n \r \t by name,
// the others as \u00xx), and what `style` adds; everything else as it is. No quotes around it.
void AppendJsonEscaped(std::string& out, std::string_view text, JsonEscapeStyle style);

}  // namespace vek::text
