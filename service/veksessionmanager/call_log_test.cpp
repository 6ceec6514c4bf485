// The call log of a session: the moments a session marks become the call's and its turns'
// records, handed to the recorder in order.
#include "call_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace vek {
namespace {

using records::CallRecord;
using records::EndCause;
using records::TurnCause;
using records::TurnRecord;

// Keeps what the call log hands in.
class KeptRecords final : public CallRecorder {
 public:
  void CallStarted(const CallRecord& call) override { started.push_back(call); }
  void Turn(const CallRecord&, const TurnRecord& turn) override { turns.push_back(turn); }
  void CallEnded(const CallRecord& call) override { ended.push_back(call); }
  void BargeIn(const CallRecord&) override { ++bargeIns; }
  std::vector<CallRecord> started, ended;
  std::vector<TurnRecord> turns;
  int bargeIns = 0;
};

class CallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.recorder = kept_;
    options_.server = "t/1";
    options_.recognizer = "TEST";
  }
  std::shared_ptr<KeptRecords> kept_ = std::make_shared<KeptRecords>();
  CallLogOptions options_;
};

TEST_F(CallLogTest, ADialogueBecomesItsCallAndTurnRecords) {
  CallLog log(&options_);
  log.Begin(3, "AGT", "voicegateway", "1001", "0101", "42@AGT");
  ASSERT_EQ(kept_->started.size(), 1u);
  EXPECT_EQ(kept_->started[0].callId, "42@AGT");
  EXPECT_EQ(kept_->started[0].server, "t/1");
  EXPECT_FALSE(kept_->started[0].id.empty());

  log.Asked(TurnCause::Init, "", 0);
  log.Answered(12, "STT", "Hello");
  log.Synthesized(5, true);
  log.CommandSent(false, "");
  log.TurnDone();
  log.Heard("the balance", 30, "/v/1.pcm", TurnCause::MaxSpeech);
  log.Asked(TurnCause::Speech, "the balance", 1);
  log.Answered(8, "DTMF", "Your number?");
  log.TurnDone();
  log.Asked(TurnCause::Digits, "1234", 0);
  log.Answered(4, "TRANSFER", "Hold on");
  log.CommandSent(true, "5551234");
  log.TurnDone();
  log.End(EndCause::Transfer);

  ASSERT_EQ(kept_->turns.size(), 3u);
  EXPECT_EQ(kept_->turns[0].n, 1);
  EXPECT_EQ(kept_->turns[0].cause, TurnCause::Init);
  EXPECT_EQ(kept_->turns[0].botMs, 12);
  EXPECT_EQ(kept_->turns[0].ttsMs, 5);
  EXPECT_TRUE(kept_->turns[0].ttsCached);
  EXPECT_GE(kept_->turns[0].firstByteMs, 0);
  EXPECT_EQ(kept_->turns[1].cause, TurnCause::MaxSpeech);  // what the detector said
  EXPECT_EQ(kept_->turns[1].text, "the balance");
  EXPECT_EQ(kept_->turns[1].recognizer, "TEST");
  EXPECT_EQ(kept_->turns[1].recognizeMs, 30);
  EXPECT_EQ(kept_->turns[1].utterance, "/v/1.pcm");
  EXPECT_GE(kept_->turns[1].waitMs, 0);
  EXPECT_EQ(kept_->turns[2].text, "****");  // masked by default
  ASSERT_EQ(kept_->ended.size(), 1u);
  const CallRecord& call = kept_->ended[0];
  EXPECT_EQ(call.endCause, EndCause::Transfer);
  EXPECT_EQ(call.transferTo, "5551234");
  EXPECT_EQ(call.turns, 3);
  EXPECT_GT(call.answerMs, 0);
  EXPECT_GE(call.endMs, call.startMs);
  log.End(EndCause::CallerHangup);  // once only
  EXPECT_EQ(kept_->ended.size(), 1u);
}

TEST_F(CallLogTest, TheFirstEndCauseStandsAndUnansweredRequestsAreKept) {
  options_.showDigits = true;
  CallLog log(&options_);
  log.Begin(0, "AGT", "voicegateway", "1001", "0101", "1@AGT");
  log.BotFailed();
  log.EndingAs(EndCause::Shutdown);
  log.EndingAs(EndCause::BotBye);
  log.BargeIn();
  log.Asked(TurnCause::Digits, "1234#", 0);  // the bot never answers
  log.End(EndCause::CallerHangup);
  ASSERT_EQ(kept_->turns.size(), 1u);
  EXPECT_EQ(kept_->turns[0].text, "1234#");  // shown
  EXPECT_TRUE(kept_->turns[0].bargeIn);
  EXPECT_EQ(kept_->turns[0].botMs, -1);
  EXPECT_EQ(kept_->bargeIns, 1);
  ASSERT_EQ(kept_->ended.size(), 1u);
  EXPECT_EQ(kept_->ended[0].endCause, EndCause::Shutdown);
  EXPECT_EQ(kept_->ended[0].botFailures, 1);
}

TEST_F(CallLogTest, WithoutARecorderNothingHappens) {
  CallLogOptions none;
  CallLog log(&none);
  EXPECT_FALSE(log.On());
  log.Begin(0, "AGT", "voicecapture", "1001", "0101", "");
  log.Transcript("RX", "hello", 5, "");
  log.End(EndCause::CallerHangup);
}

}  // namespace
}  // namespace vek
