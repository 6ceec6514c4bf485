// The call log of a session: the moments a session marks become the call's and its turns'
// records, handed to the recorder in order.
#include "veksessionmanager/call_log.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "recorddata/responsecs.h"

#include <mutex>
#include <vector>

namespace vek {
namespace {

using namespace std::chrono_literals;
using records::CallRecord;
using records::EndCause;
using records::TurnCause;
using records::TurnRecord;

// Keeps what the call log hands in.
class KeptRecords final : public CallRecorder {
 public:
  // The records are copied, as the references passed in point to locals of the call log that are
  // gone after the call.
  void CallStarted(const CallRecord& call) override { started.push_back(call); }
  void Turn(const CallRecord&, const TurnRecord& turn) override { turns.push_back(turn); }
  void CallEnded(const CallRecord& call) override { ended.push_back(call); }
  void BargeIn(const CallRecord&) override { ++bargeIns; }
  std::vector<CallRecord> started, ended;
  std::vector<TurnRecord> turns;
  int bargeIns = 0;
};

// The log keeps a pointer to options_ and reads it at each use, so the options live in the fixture
// and outlast the log of each test.
class CallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.recorder = kept_;
    options_.server = "t/1";
    options_.recognizer = "TEST";
  }
  // Held by the fixture as well as by the options, so a test can read the records after handing
  // the recorder in.
  std::shared_ptr<KeptRecords> kept_ = std::make_shared<KeptRecords>();
  CallLogOptions options_;
};

// Takes three turns through the whole path, from request to answer to TurnDone: one started by the
// call, one by speech and one by digits, the last ending in a transfer.
TEST_F(CallLogTest, ADialogueBecomesItsCallAndTurnRecords) {
  CallLog log(&options_);
  log.Begin(3, "AGT", "voicegateway", "1001", "0101", "42@AGT");
  ASSERT_EQ(kept_->started.size(), 1u);
  EXPECT_EQ(kept_->started[0].callId, "42@AGT");
  EXPECT_EQ(kept_->started[0].server, "t/1");
  EXPECT_FALSE(kept_->started[0].id.empty());

  log.Asked(TurnCause::Init, "", 0);
  log.Answered(12ms, "STT", "Hello");
  log.Synthesized(5ms, true);
  log.CommandSent(TTS_COMMAND, "", 0);
  log.TurnDone();
  // Heard and the Asked below name different causes on purpose: the turn has to end up with
  // MaxSpeech, the one kept from Heard.
  log.Heard("the balance", 30, "/v/1.pcm", TurnCause::MaxSpeech);
  // The 1 is a steady time just after the clock's epoch. Being above 0 it counts as known, so
  // waitMs is a real interval; a 0 here would give -1.
  log.Asked(TurnCause::Speech, "the balance", 1);
  log.Answered(8ms, "DTMF", "Your number?");
  log.TurnDone();
  log.Asked(TurnCause::Digits, "1234", 0);
  log.Answered(4ms, "TRANSFER", "Hold on");
  // The number given with REFER is what the call record keeps as transferTo.
  log.CommandSent(REFER_COMMAND, "5551234", 0);
  log.TurnDone();
  log.End(EndCause::Transfer);

  ASSERT_EQ(kept_->turns.size(), 3u);
  EXPECT_EQ(kept_->turns[0].n, 1);
  EXPECT_EQ(kept_->turns[0].cause, TurnCause::Init);
  EXPECT_EQ(kept_->turns[0].botMs, 12);
  EXPECT_EQ(kept_->turns[0].ttsMs, 5);
  EXPECT_TRUE(kept_->turns[0].ttsCached);
  // The command was sent with 0 as the heard time, yet the value is set, because it is measured
  // from the turn's own start, which Asked took as now.
  EXPECT_GE(kept_->turns[0].firstByteMs, 0);
  EXPECT_EQ(kept_->turns[1].cause, TurnCause::MaxSpeech);  // what the detector said
  EXPECT_EQ(kept_->turns[1].text, "the balance");
  EXPECT_EQ(kept_->turns[1].recognizer, "TEST");
  EXPECT_EQ(kept_->turns[1].recognizeMs, 30);
  EXPECT_EQ(kept_->turns[1].utterance, "/v/1.pcm");
  EXPECT_GE(kept_->turns[1].waitMs, 0);
  // One star for each of the four digits keyed, since showDigits is left off.
  EXPECT_EQ(kept_->turns[2].text, "****");  // masked by default
  ASSERT_EQ(kept_->ended.size(), 1u);
  const CallRecord& call = kept_->ended[0];
  EXPECT_EQ(call.endCause, EndCause::Transfer);
  EXPECT_EQ(call.transferTo, "5551234");
  EXPECT_EQ(call.turns, 3);
  // Set by the first command, the TTS of turn 1; the later REFER does not move it.
  EXPECT_GT(call.answerMs, 0);
  EXPECT_GE(call.endMs, call.startMs);
  // The first End emptied the call, so this one finds nothing to close.
  log.End(EndCause::CallerHangup);  // once only
  EXPECT_EQ(kept_->ended.size(), 1u);
}

// Covers a call that ends with a request still in flight, and three competing end causes:
// Shutdown, BotBye and the CallerHangup passed to End.
TEST_F(CallLogTest, TheFirstEndCauseStandsAndUnansweredRequestsAreKept) {
  options_.showDigits = true;
  CallLog log(&options_);
  log.Begin(0, "AGT", "voicegateway", "1001", "0101", "1@AGT");
  log.BotFailed();
  log.EndingAs(EndCause::Shutdown);
  log.EndingAs(EndCause::BotBye);
  // No turn is current yet, so the mark has to wait for the request that follows.
  log.BargeIn();
  log.Asked(TurnCause::Digits, "1234#", 0);  // the bot never answers
  log.End(EndCause::CallerHangup);
  ASSERT_EQ(kept_->turns.size(), 1u);
  EXPECT_EQ(kept_->turns[0].text, "1234#");  // shown
  EXPECT_TRUE(kept_->turns[0].bargeIn);
  // No answer reached this turn, so its bot time still has the value for "not known".
  EXPECT_EQ(kept_->turns[0].botMs, -1);
  EXPECT_EQ(kept_->bargeIns, 1);
  ASSERT_EQ(kept_->ended.size(), 1u);
  // Shutdown was said first, so neither the later EndingAs nor the argument of End replaces it.
  EXPECT_EQ(kept_->ended[0].endCause, EndCause::Shutdown);
  EXPECT_EQ(kept_->ended[0].botFailures, 1);
}

// With no recorder set, each call has to return before it reaches the null pointer; getting to the
// end without a crash is the main check.
TEST_F(CallLogTest, WithoutARecorderNothingHappens) {
  CallLogOptions none;
  CallLog log(&none);
  EXPECT_FALSE(log.On());
  log.Begin(0, "AGT", "voicecapture", "1001", "0101", "");
  log.Transcript("RX", "hello", 5, "");
  log.End(EndCause::CallerHangup);
}

// The lines of the call's story in a captured log ("Call [...] ...").
std::vector<std::string> StoryLines(const std::string& log) {
  std::vector<std::string> lines;
  // The match begins at the end of the log prefix, and the 3 skips "]> ". If the last line has no
  // newline, end is npos: substr then runs to the end of the text and the next find stops the
  // loop.
  for (size_t at = 0; (at = log.find("]> Call [", at)) != std::string::npos;) {
    size_t end = log.find('\n', at);
    lines.push_back(log.substr(at + 3, end - at - 3));
    at = end;
  }
  return lines;
}

// Expects four lines from two turns: the start, one for each command sent, and the end.
TEST_F(CallLogTest, TheStoryIsToldFromTheSameMomentsAsTheRecords) {
  vektest::LogCapture captured(LOG_LEVEL_INFO);
  CallLog log(&options_);
  log.Begin(3, "AGT", "voicegateway", "1001", "0101", "42@AGT");
  log.Asked(TurnCause::Init, "", 0);
  log.Answered(120ms, "STT", "Hello");
  log.Synthesized(35ms, false);
  log.CommandSent(TTS_COMMAND, "", 0);
  log.TurnDone();
  log.Asked(TurnCause::Digits, "1234", 0);
  log.Answered(80ms, "TRANSFER", "Hold on");
  log.Synthesized(1ms, true);
  log.CommandSent(REFER_COMMAND, "5551234", 0);
  log.TurnDone();
  // No outcome is passed in; "transfer to 5551234" comes from the REFER command sent before.
  log.OverByGateway(false);
  log.End(EndCause::Transfer);
  log.OverByGateway(false);  // said once per call

  auto lines = StoryLines(captured.Text());
  ASSERT_EQ(lines.size(), 4u) << captured.Text();
  EXPECT_EQ(lines[0], "Call [42@AGT] started - station 1001, caller 0101");
  // rfind with position 0 tests for a prefix. The comparison stops before the waiting time, which
  // differs from run to run.
  EXPECT_EQ(lines[1].rfind("Call [42@AGT] turn 1 - action STT, bot 120 ms, synthesis 35 ms, "
                           "command TTS, caller waited ",
                           0),
            0u)
      << lines[1];
  EXPECT_EQ(lines[2].rfind("Call [42@AGT] turn 2 - action TRANSFER, bot 80 ms, synthesis 1 ms "
                           "(cached), command REFER, caller waited ",
                           0),
            0u)
      << lines[2];
  EXPECT_EQ(lines[3].rfind("Call [42@AGT] ended - transfer to 5551234, duration ", 0), 0u)
      << lines[3];
  // The records hold the same measurements.
  ASSERT_EQ(kept_->turns.size(), 2u);
  EXPECT_EQ(kept_->turns[0].botMs, 120);
  EXPECT_EQ(kept_->turns[0].ttsMs, 35);
  EXPECT_EQ(kept_->turns[1].botMs, 80);
  EXPECT_EQ(kept_->turns[1].ttsMs, 1);
  EXPECT_TRUE(kept_->turns[1].ttsCached);
  ASSERT_EQ(kept_->ended.size(), 1u);
  EXPECT_EQ(kept_->ended[0].transferTo, "5551234");
}

// Shows that the story does not depend on On(), using a turn whose bot request failed.
TEST_F(CallLogTest, WithoutARecorderTheStoryIsStillTold) {
  vektest::LogCapture captured(LOG_LEVEL_INFO);
  CallLogOptions none;
  CallLog log(&none);
  log.Begin(0, "AGT", "voicegateway", "1001", "0101", "7@AGT");
  log.Asked(TurnCause::Init, "", 0);
  log.Unanswered(2ms, "connection refused", true);
  log.CommandSent(BYE_COMMAND, "", 0);
  // BYE after a failed turn left "bot failure" as the gateway's outcome, but Over passes its own
  // text, so the last line says expiry.
  log.Over("expiry", EndCause::Expiry);
  log.End(EndCause::CallerHangup);
  auto lines = StoryLines(captured.Text());
  ASSERT_EQ(lines.size(), 3u) << captured.Text();
  EXPECT_NE(lines[1].find("turn 1 - bot failed (connection refused), bot 2 ms, no synthesis, "
                          "command BYE"),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2].rfind("Call [7@AGT] ended - expiry, duration ", 0), 0u) << lines[2];
}

// The story has no id to show and uses the word "transcription" instead, while the record keeps
// the empty id.
TEST_F(CallLogTest, ATranscriptionIsToldAsSuchAndRecordedWithoutACallId) {
  vektest::LogCapture captured(LOG_LEVEL_INFO);
  CallLog log(&options_);
  log.Begin(1, "AGT", "voicecapture", "1001", "0101", "");
  log.Transcript("RX", "hello", 5, "");
  log.OverByGateway(true);
  log.End(EndCause::CallerHangup);
  auto lines = StoryLines(captured.Text());
  // Only the start and the end: a transcribed utterance becomes a record but adds no line to the
  // story.
  ASSERT_EQ(lines.size(), 2u) << captured.Text();
  EXPECT_EQ(lines[0], "Call [transcription] started - station 1001, caller 0101");
  EXPECT_EQ(lines[1].rfind("Call [transcription] ended - ended by the gateway, duration ", 0), 0u)
      << lines[1];
  ASSERT_EQ(kept_->started.size(), 1u);
  EXPECT_EQ(kept_->started[0].callId, "");
  // Sent straight from Transcript, without Asked, Answered or TurnDone.
  EXPECT_EQ(kept_->turns.size(), 1u);
}

}  // namespace
}  // namespace vek
