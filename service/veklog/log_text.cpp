#include "log_text.h"

#include <cstdint>

namespace vek {

namespace {

void AppendEscaped(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

// Length of the well-formed UTF-8 sequence that starts at text[i] (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0 when it is not one.
size_t SequenceLength(std::string_view text, size_t i, uint32_t& codePoint) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = at(i);
  size_t length = 0;
  uint32_t lowest = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, lowest = 0x80, codePoint = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, lowest = 0x800, codePoint = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, lowest = 0x10000, codePoint = b & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (at(i + k) & 0x3F);
  }
  if (codePoint < lowest || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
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
    size_t length = SequenceLength(text, i, codePoint);
    if (length == 0 || (codePoint >= 0x80 && codePoint <= 0x9F)) {
      // A stray byte, or a C1 control (a terminal reads U+009B as the start of an escape).
      size_t n = length == 0 ? 1 : length;
      for (size_t k = 0; k < n; ++k) AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
      i += n;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace vek
