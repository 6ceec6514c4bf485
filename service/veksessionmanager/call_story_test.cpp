// The call's story as the log tells it: one line at the start, one per turn, one at the end.
#include "veksessionmanager/call_story.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "recorddata/responsecs.h"

namespace {

using namespace std::chrono_literals;
using Clock = vek::CallStory::Clock;

// Collects the story's lines from the captured log. Each match is cut from "Call [" up to its
// newline, the 3 skipped characters being "]> ", so the log prefix never enters a comparison.
std::vector<std::string> StoryLines(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t at = 0; (at = log.find("]> Call [", at)) != std::string::npos;) {
    size_t end = log.find('\n', at);
    lines.push_back(log.substr(at + 3, end - at - 3));
    // If the last line has no newline, `at` becomes npos here and the next find ends the loop.
    at = end;
  }
  return lines;
}

// Nanoseconds since the clock's epoch, the form in which CommandSent takes the moment the caller
// was heard.
int64_t Nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

TEST(CallStory, StartTurnsAndEndAreOneLineEach) {
  vektest::LogCapture log(vek::LOG_LEVEL_INFO);
  vek::CallStory story;
  const Clock::time_point t0 = Clock::now();
  story.Begin(3, "1700000000@agent0", "1001", "0101234");
  // INIT: the caller waits from the call's start.
  story.BotAnswered("STT", 120ms);
  story.Synthesized(35ms, false);
  // A heard moment of 0 means no caller speech to count from. The wait then runs from Begin, which
  // reads the clock after t0, so it is not exactly 200 ms and the check below stops before the
  // figure.
  story.CommandSent(vek::TTS_COMMAND, "", 0, t0 + 200ms);
  // The caller spoke; the answer came from the cache.
  story.BotAnswered("END", 80ms);
  story.Synthesized(1ms, true);
  // Both moments are given here, so the wait is exactly 90 ms whenever Begin ran.
  story.CommandSent(vek::BYE_COMMAND, "", Nanos(t0 + 5s), t0 + 5s + 90ms);
  story.End(story.GatewayEndOutcome(), t0 + 7s);
  story.End("caller hung up");  // said once per call

  auto lines = StoryLines(log.Text());
  ASSERT_EQ(lines.size(), 4u) << log.Text();
  EXPECT_EQ(lines[0], "Call [1700000000@agent0] started - station 1001, caller 0101234");
  // rfind with position 0 matches only at the start of the line, so this is a prefix test.
  EXPECT_EQ(lines[1].rfind("Call [1700000000@agent0] turn 1 - action STT, bot 120 ms, synthesis "
                           "35 ms, command TTS, caller waited ",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(lines[2],
            "Call [1700000000@agent0] turn 2 - action END, bot 80 ms, synthesis 1 ms (cached), "
            "command BYE, caller waited 90 ms");
  EXPECT_EQ(lines[3], "Call [1700000000@agent0] ended - bye by the bot, duration 7.0 s, 2 turn(s)");
  // The 3 given to Begin shows up as [003] in the log prefix, which StoryLines cuts off.
  EXPECT_NE(log.Text().find("[INFO][003]> Call [1700000000@agent0] started"), std::string::npos);
}

TEST(CallStory, EachWayOfEndingIsNamed) {
  struct Case {
    const char* name;
    std::function<void(vek::CallStory&)> turns;
    std::string outcome;  // "": the gateway's end
    std::string expected;
  } cases[] = {
      {"caller hung up", [](vek::CallStory&) {}, "", "caller hung up"},
      {"transfer",
       [](vek::CallStory& s) {
         s.BotAnswered("TRANSFER", 10ms);
         s.CommandSent(vek::REFER_COMMAND, "1588", 0);
       },
       "", "transfer to 1588"},
      {"bot failure",
       [](vek::CallStory& s) {
         // The BYE that follows a failed bot answer must be told as the failure, not as "bye by
         // the bot".
         s.BotFailed("connection refused", 2ms);
         s.CommandSent(vek::BYE_COMMAND, "", 0);
       },
       "", "bot failure"},
      {"expiry", [](vek::CallStory&) {}, "expiry", "expiry"},
      {"shutdown", [](vek::CallStory&) {}, "shutdown", "shutdown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vektest::LogCapture log(vek::LOG_LEVEL_INFO);
    vek::CallStory story;
    story.Begin(0, "id", "1", "2");
    c.turns(story);
    // GatewayEndOutcome is asked only after the turns have run, since it depends on what they
    // recorded.
    story.End(c.outcome.empty() ? story.GatewayEndOutcome() : c.outcome);
    auto lines = StoryLines(log.Text());
    // Must be an ASSERT: back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Call [id] ended - " + c.expected + ", duration ", 0), 0u)
        << lines.back();
  }
}

TEST(CallStory, ATurnWithoutACommandIsToldAndTextsFromTheWireAreEscaped) {
  vektest::LogCapture log(vek::LOG_LEVEL_INFO);
  vek::CallStory story;
  // A line feed or carriage return copied raw from the id or station could start a line that looks
  // like a genuine log entry.
  story.Begin(0, "id\n[INFO][-1]> forged", "10\r01", "x");
  story.BotFailed("bad\nanswer", 3ms);  // no BOTFAIL: the dialogue waits
  story.End("caller hung up");
  const std::string text = log.Text();
  EXPECT_EQ(text.find("\n[INFO][-1]> forged"), std::string::npos) << text;
  auto lines = StoryLines(text);
  // Start, turn and end: the turn gets its line although no command followed the failure.
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_NE(lines[1].find("turn 1 - bot failed (bad"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("no synthesis, no command sent"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("1 turn(s)"), std::string::npos);
}

}  // namespace
