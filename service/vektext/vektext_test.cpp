#include <gtest/gtest.h>

#include <string>

#include "vektext/json_escape.h"
#include "vektext/utf8.h"

namespace vek::text {
namespace {

TEST(Utf8Length, WellFormedSequencesOnly) {
  struct Case {
    std::string in;
    size_t length;
    uint32_t codePoint;
  } cases[] = {
      {"a", 1, 'a'},
      {"\xC2\xA9", 2, 0xA9},
      {"\xEC\x95\x88", 3, 0xC548},  // a Korean syllable
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xEC\x95\x88rest", 3, 0xC548},
      {"", 0, 0},
      {"\x80", 0, 0},              // a continuation byte alone
      {"\xC0\xAF", 0, 0},          // an overlong "/"
      {"\xE0\x80\xAF", 0, 0},      // overlong in three bytes
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xEC\x95", 0, 0},          // cut short
      {"\xEC\x41\x88", 0, 0},      // not a continuation
      {"\xFF", 0, 0},
  };
  for (const auto& c : cases) {
    uint32_t codePoint = 0;
    EXPECT_EQ(Utf8Length(c.in, &codePoint), c.length) << c.in;
    if (c.length > 0) {
      EXPECT_EQ(codePoint, c.codePoint) << c.in;
    }
  }
}

TEST(JsonEscape, StandardEscapesAndWhatEachStyleAdds) {
  const JsonEscapeStyle plain{};
  const JsonEscapeStyle bot{.htmlSafe = true, .invalidAsEscape = true};
  struct Case {
    std::string in;
    std::string plain;
    std::string bot;
  } cases[] = {
      {"hello", "hello", "hello"},
      {"a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
      {"\n\r\t\b\f", "\\n\\r\\t\\b\\f", "\\n\\r\\t\\b\\f"},
      {std::string("\x01\x1f\0", 3), "\\u0001\\u001f\\u0000", "\\u0001\\u001f\\u0000"},
      {"<a&b>", "<a&b>", "\\u003ca\\u0026b\\u003e"},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
      {"예약 \x7f", "예약 \x7f", "예약 \x7f"},
      {"x\xFFy", "x\xEF\xBF\xBDy", "x\\ufffdy"},
      {"\xEC\x95", "\xEF\xBF\xBD\xEF\xBF\xBD", "\\ufffd\\ufffd"},
      {"runs \"of\" <plain> text\tend", "runs \\\"of\\\" <plain> text\\tend",
       "runs \\\"of\\\" \\u003cplain\\u003e text\\tend"},
  };
  for (const auto& c : cases) {
    std::string out = "[";
    AppendJsonEscaped(out, c.in, plain);
    EXPECT_EQ(out, "[" + c.plain) << c.in;
    out.clear();
    AppendJsonEscaped(out, c.in, bot);
    EXPECT_EQ(out, c.bot) << c.in;
  }
}

}  // namespace
}  // namespace vek::text
