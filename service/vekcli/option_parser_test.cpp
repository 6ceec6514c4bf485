/*
 * Runs OptionParser against a small set of options that has one of each kind, and checks the
 * stored values, the record of what was given and the exact text of each mistake. The number
 * readers are also tested directly. ParseCommandLine, which prints, is not called here.
 */
#include "vekcli/option_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vek::cli {
namespace {

// The options of a small program, and what it was given.
struct Program {
  bool quiet = false;
  bool again = false;
  std::string host = "127.0.0.1";
  uint16_t port = 8090;
  std::vector<std::string> say;
  std::string voice = "tone";
  OptionParser parser;

  // The parser keeps pointers to these fields and lambdas holding `this`, so a Program must stay
  // where it was built: a copy's parser would write into the original.
  Program() {
    parser.Flag("--quiet", &quiet)
        .Flag("--again", [this] { again = true; })
        .Text("--host", &host)
        .Integer("--port", &port, 0, 65535)
        .Texts("--say", &say)
        .Value("--voice", [this](const std::string& v) {
          if (v != "tone" && v != "espeak") return std::string("--voice must be tone or espeak");
          voice = v;
          return std::string();
        });
  }
};

// Mixes "--name VALUE" and "--name=VALUE" in one call. --host comes twice and is overwritten,
// while --say comes twice and collects both values in order.
TEST(OptionParser, ReadsEveryKindInBothSpellings) {
  Program p;
  ASSERT_EQ(p.parser.Parse({"--quiet", "--again", "--host", "::1", "--port=0", "--say", "a.wav",
                            "--say=b.wav", "--voice", "espeak", "--host=10.0.0.1"}),
            "");
  EXPECT_TRUE(p.quiet);
  EXPECT_TRUE(p.again);
  EXPECT_EQ(p.host, "10.0.0.1");  // the last one given wins
  EXPECT_EQ(p.port, 0);
  EXPECT_EQ(p.say, (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(p.voice, "espeak");
  EXPECT_TRUE(p.parser.Given("--port"));
  EXPECT_FALSE(p.parser.Help());
}

// An empty argument list must change nothing. The second Parse shows that -h is understood without
// being declared.
TEST(OptionParser, LeavesDefaultsAndKnowsWhatWasNotGiven) {
  Program p;
  ASSERT_EQ(p.parser.Parse({}), "");
  EXPECT_EQ(p.port, 8090);
  EXPECT_FALSE(p.parser.Given("--port"));
  EXPECT_TRUE(p.parser.AllGiven().empty());
  ASSERT_EQ(p.parser.Parse({"-h"}), "");
  EXPECT_TRUE(p.parser.Help());
}

TEST(OptionParser, TheFirstMistakeIsNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // "-1" starts with a dash and is still read as the value of --port, failing on the range alone.
  // The last case holds two mistakes: reading stops at --bogus, so the bad "x" behind it is never
  // reported.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"positional"}, "unknown option positional"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "x"}, "bad value for --port: x (0 to 65535)"},
      {{"--port", "65536"}, "bad value for --port: 65536 (0 to 65535)"},
      {{"--port", "-1"}, "bad value for --port: -1 (0 to 65535)"},
      {{"--port", "80x"}, "bad value for --port: 80x (0 to 65535)"},
      {{"--port="}, "bad value for --port:  (0 to 65535)"},
      {{"--quiet=yes"}, "--quiet takes no value"},
      {{"--voice", "loud"}, "--voice must be tone or espeak"},
      {{"--port", "1", "--bogus", "--port", "x"}, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because the parser and the fields keep what an earlier Parse put
    // there.
    Program p;
    EXPECT_EQ(p.parser.Parse(c.args), c.problem) << c.args[0];
  }
  // A value that looks like an option is still the value of the option before it.
  Program p;
  // Only --host is noted here; --quiet was consumed as its value, so the flag stays off.
  ASSERT_EQ(p.parser.Parse({"--host", "--quiet"}), "");
  EXPECT_EQ(p.host, "--quiet");
  EXPECT_FALSE(p.quiet);
}

// Covers each way to fail: empty text, a value outside the range, one too large for long long, a
// fraction for a whole number, and trailing letters. "nan" needs a rule of its own, since no range
// comparison rejects it.
TEST(OptionParser, NumbersAreWholeAndInRange) {
  EXPECT_EQ(ToInteger("42", 0, 100), 42);
  EXPECT_EQ(ToInteger("-5", -10, 0), -5);
  EXPECT_EQ(ToInteger("", 0, 100), std::nullopt);
  EXPECT_EQ(ToInteger("101", 0, 100), std::nullopt);
  EXPECT_EQ(ToInteger("99999999999999999999", 0, 100), std::nullopt);
  EXPECT_EQ(ToInteger("1.5", 0, 100), std::nullopt);
  EXPECT_EQ(ToNumber("2.5", 0, 10), 2.5);
  EXPECT_EQ(ToNumber("-30", -90, 0), -30);
  EXPECT_EQ(ToNumber("nan", -90, 0), std::nullopt);
  EXPECT_EQ(ToNumber("inf", 0, 1e300), std::nullopt);
  EXPECT_EQ(ToNumber("3dB", 0, 10), std::nullopt);
  EXPECT_EQ(ToNumber("", 0, 10), std::nullopt);
  EXPECT_EQ(ToNumber("11", 0, 10), std::nullopt);
}

}  // namespace
}  // namespace vek::cli
