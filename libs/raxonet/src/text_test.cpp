/*
 * Runs the text helpers on small literal inputs and compares the exact strings or numbers they
 * give. The cutting helpers write into their argument, so the inputs are first copied into
 * std::string objects. Tokens drives either tokenizer to its end and collects the pieces, which
 * lets one table of expectations cover both the variant that keeps empty tokens and the one that
 * skips them.
 */
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raxonet_internal.h"
#include "test_support.h"

namespace {

using raxonet::cutcrlf;
using raxonet::lstrqstok_r;
using raxonet::strqstok_r;

TEST(raxonet_text, CutcrlfCutsAtTheLineEnd) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"+OK 0\r\n", "+OK 0"}, {"a\n", "a"}, {"a\rb\n", "a\rb"}, {"a\rb", "a"},
               {"abc", "abc"},         {"\r\n", ""}, {"a\nb\r\n", "a"},  {"", ""}};
  for (const Case& c : cases) {
    // A literal must not be written to, and cutcrlf puts its terminator into the buffer it is
    // given.
    std::string line = c.in;
    EXPECT_STREQ(cutcrlf(line.data()), c.out) << c.in;
  }
}

// Takes the text by value because tokenizing overwrites delimiters. The tokens point into that
// copy, so they are stored as strings before it goes away.
std::vector<std::string> Tokens(std::string text, const char* delimiters, bool skipEmpty) {
  std::vector<std::string> out;
  char* cursor = nullptr;
  auto next = skipEmpty ? lstrqstok_r : strqstok_r;
  for (char* t = next(text.data(), delimiters, &cursor); t != nullptr;
       t = next(nullptr, delimiters, &cursor))
    out.emplace_back(t);
  return out;
}

TEST(raxonet_text, QuoteAwareTokenizer) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Tokens("a:b:c", ":", false), (V{"a", "b", "c"}));
  EXPECT_EQ(Tokens("a::b", ":", false), (V{"a", "", "b"}));
  EXPECT_EQ(Tokens("a:", ":", false), (V{"a", ""}));
  EXPECT_EQ(Tokens("", ":", false), (V{""}));
  EXPECT_EQ(Tokens("\"x:y\":z", ":", false), (V{"\"x:y\"", "z"}));
  // The escaped quote does not close the quoted stretch, so the first colon stays in the token and
  // only the one after the real closing quote cuts.
  EXPECT_EQ(Tokens("\"a\\\":b\":c", ":", false), (V{"\"a\\\":b\"", "c"}));
  // An unclosed quote runs to the end of the text, hiding the colon.
  EXPECT_EQ(Tokens("\"open:end", ":", false), (V{"\"open:end"}));
  EXPECT_EQ(Tokens(":a::b:\r\n", ":\r\n", true), (V{"a", "b"}));
  EXPECT_EQ(Tokens("::", ":", true), V{});
}

TEST(raxonet_text, ElapsedTimeIsTheThirdField) {
  float elapsed = -1;
  std::string line = "+OK 0 1.25\r\n";
  EXPECT_EQ(GetElapsedTime(line.data(), &elapsed), 0);
  EXPECT_FLOAT_EQ(elapsed, 1.25f);

  elapsed = -1;
  line = "+OK 0\r\n";
  GetElapsedTime(line.data(), &elapsed);
  EXPECT_FLOAT_EQ(elapsed, -1.0f);  // no third field: left unchanged

  line = "+OK 0 2.5\r\n";
  EXPECT_EQ(GetElapsedTime(line.data(), nullptr), 0);
  EXPECT_EQ(line, "+OK 0 2.5\r\n");  // nothing asked, nothing cut
}

TEST(raxonet_text, DecimalsSaturateInsteadOfOverflowing) {
  EXPECT_EQ(raxonet::ParseDecimal("99999999999"), INT_MAX);
  EXPECT_EQ(raxonet::ParseDecimal("-99999999999"), INT_MIN);
  // Parsing skips the leading blank and stops at the first character that is no digit.
  EXPECT_EQ(raxonet::ParseDecimal(" 42 0.5"), 42);
  EXPECT_EQ(raxonet::ParseDecimal("abc"), 0);
  EXPECT_EQ(raxonet::ParseDecimal("-304"), -304);
}

TEST(raxonet_text, FileSizeOfMissingOrEmptyPathsIsZero) {
  vektest::TempDir dir;
  vektest::WriteWholeFile(dir.File("f"), std::string(1234, 'x'));
  EXPECT_EQ(raxonet::file_size(dir.File("f").c_str()), 1234);
  EXPECT_EQ(raxonet::file_size(dir.File("missing").c_str()), 0);
  EXPECT_EQ(raxonet::file_size(""), 0);
  EXPECT_EQ(raxonet::file_size(nullptr), 0);
}

}  // namespace
