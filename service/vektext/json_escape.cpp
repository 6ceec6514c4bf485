#include "vektext/json_escape.h"

#include "vektext/utf8.h"

namespace vek::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void AppendUnicodeEscape(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text, JsonEscapeStyle style) {
  // Bytes that stand for themselves go in runs, not one by one.
  auto plain = [&style](unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' &&
           !(style.htmlSafe && (c == '<' || c == '>' || c == '&'));
  };
  size_t i = 0;
  while (i < text.size()) {
    const size_t run = i;
    while (i < text.size() && plain(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text.data() + run, i - run);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      uint32_t codePoint = 0;
      const size_t n = Utf8Length(text.substr(i), &codePoint);
      if (n == 0) {
        if (style.invalidAsEscape) {
          out += "\\ufffd";
        } else {
          out += kReplacement;
        }
        ++i;
      } else if (style.htmlSafe && (codePoint == 0x2028 || codePoint == 0x2029)) {
        AppendUnicodeEscape(out, codePoint);
        i += n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || (style.htmlSafe && (c == '<' || c == '>' || c == '&'))) {
          AppendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
}

}  // namespace vek::text
