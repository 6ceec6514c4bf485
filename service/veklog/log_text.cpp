/*
 * Copies ASCII bytes singly and longer UTF-8 sequences whole, turning what could break a log line
 * into hex escapes. The limited overload cuts its input first, then runs the same scan.
 */
#include "veklog/log_text.h"

#include <cstdint>

#include "vektext/utf8.h"

namespace vek {

namespace {

void AppendEscaped(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

}  // namespace

std::string LogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        AppendEscaped(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    uint32_t codePoint = 0;
    size_t length = text::Utf8Length(text.substr(i), &codePoint);
    if (length == 0 || (codePoint >= 0x80 && codePoint <= 0x9F)) {
      // A stray byte, or a C1 control (a terminal reads U+009B as the start of an escape).
      size_t n = length == 0 ? 1 : length;
      // U+009B arrives as the bytes C2 9B and leaves as \xC2\x9B; a malformed byte is escaped
      // alone, so decoding resumes at the very next byte.
      for (size_t k = 0; k < n; ++k) AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
      i += n;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string LogText(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return LogText(text);
  // The limit counts input bytes, so escapes and the dots can make the result longer; a character
  // split by the cut ends as escapes.
  return LogText(text.substr(0, maxBytes)) + "...";
}

}  // namespace vek
