// The call intake against real sockets on loopback and real sessions (their loops not running:
// the test takes the posted events from the sessions' queues itself).
#include "vekintake/vekintake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vekmetrics/vekmetrics.h"

#include "vekintake/test_support/intake_test_support.h"

namespace vek {
namespace {

using namespace intaketest;

TEST_F(IntakeTest, RoutesByAgentCutAtZeroAndDropsUnknownAgents) {
  MakeSessions({{"agent1", "voicegateway"}, {"agent2", "voicegateway"}});
  Start();
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("nobody", "1001", "0101234"));
  cs.Send(callsim::CallStart("agent2", "1002", "0109999"));
  cs.Send(callsim::Dtmf("agent1", "1001", '#'));

  auto start = NextSignal(1);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->EventType, "S");
  EXPECT_EQ(std::string(CutAtZero(start->CustID)), "0109999");
  EXPECT_EQ(start->AgentID.size(), 16u);  // the record is posted as read, padding kept
  EXPECT_TRUE(sessions[1]->IsInCall());
  EXPECT_NE(Voice(1), nullptr);

  // Records of one connection are handled in order, so the unknown one is already dropped.
  EXPECT_TRUE(QueueEmpty(0));
  EXPECT_TRUE(QueueEmpty(1));
  EXPECT_NE(log.Text().find("[WARN][-1]> Call signal for unknown agent [nobody] dropped"),
            std::string::npos);
}

// Digits for an agent with no call have no dialogue to go to: a flood of them must not reach the
// session (whose digit buffer and log line would grow with each) nor the log line by line.
TEST_F(IntakeTest, DigitsWithoutACallAreDroppedWithOneWarningPerCall) {
  MakeSessions({{"agent1", "voicegateway"}});
  Start();
  GatewayConn cs(intake->CallSignalPort());
  auto warnings = [&] { return Count(log.Text(), "[WARN][000]> DTMF"); };
  for (char key : std::string("1234\n5")) cs.Send(callsim::Dtmf("agent1", "1001", key));
  cs.Send(callsim::CallStart("agent1", "1001", "0101234"));
  auto start = NextSignal(0);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->EventType, "S");  // the digits before it were not posted
  EXPECT_EQ(warnings(), 1u);
  EXPECT_NE(log.Text().find("[WARN][000]> DTMF [1] for agent [agent1] with no call dropped"),
            std::string::npos);

  cs.Send(callsim::Dtmf("agent1", "1001", '7'));  // in the call: posted
  auto digit = NextSignal(0);
  ASSERT_TRUE(digit);
  EXPECT_EQ(digit->InOut, "7");

  cs.Send(callsim::CallEnd("agent1", "1001"));
  auto end = NextSignal(0);
  ASSERT_TRUE(end);
  sessions[0]->Stop();  // what the session loop does with the end record
  ASSERT_EQ(sessions[0]->RemoveSession(), nullptr);
  ASSERT_FALSE(sessions[0]->IsInCall());
  for (char key : std::string("89")) cs.Send(callsim::Dtmf("agent1", "1001", key));
  cs.Send(callsim::CallStart("agent1", "1001", "0101234"));
  ASSERT_TRUE(NextSignal(0));
  EXPECT_EQ(warnings(), 2u);  // one line for the second quiet spell
  EXPECT_TRUE(QueueEmpty(0));
}

TEST_F(IntakeTest, StartupWarnsAboutNamesThatCanNeverBeRouted) {
  MakeSessions(
      {{"twin", "voicegateway"}, {"twin", "voicegateway"}, {"a-name-of-17-byte", "voicegateway"}});
  Start();
  std::string text = log.Text();
  EXPECT_NE(text.find("AGENT name [twin] is used by sessions [0] and [1]"), std::string::npos);
  EXPECT_NE(text.find("AGENT name [a-name-of-17-byte] is longer than the 16 bytes of AgentID"),
            std::string::npos);

  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("twin", "1001", "1"));
  ASSERT_TRUE(NextSignal(0));  // the first session wins
  EXPECT_TRUE(QueueEmpty(1));
}

TEST_F(IntakeTest, CallStartBindsTheCallsVoiceToItsSession) {
  MakeSessions({{"agent1", "voicegateway"}, {"agent2", "voicegateway"}});
  Start();
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent2", "1002", "0101234"));
  ASSERT_TRUE(NextSignal(1));

  GatewayConn voice(intake->VoicePort());
  for (uint32_t seq = 1; seq <= 3; ++seq) voice.Send(Packet(1002, seq));
  auto neter = Voice(1);
  ASSERT_NE(neter, nullptr);
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    ReadResult r = ReadVoice(*neter, VOICE_DATA_LEN);
    ASSERT_EQ(r.err, nullptr) << r.err.GetError().value_or("");
    EXPECT_EQ(SeqOf(r.data), seq);  // the packet the intake read first comes first
  }
  EXPECT_EQ(Voice(0), nullptr);
}

TEST_F(IntakeTest, VoiceThatArrivesBeforeTheCallStartWaitsForIt) {
  MakeSessions({{"agent1", "voicegateway"}});
  IntakeOptions options;
  options.voiceBindWait = 10s;  // generous: the call start follows below
  Start(options);
  GatewayConn voice(intake->VoicePort());
  voice.Send(Packet(1001, 7));
  // The intake has read the packet (its socket's queue is empty) and is looking for the call.
  ASSERT_TRUE(
      Eventually([&] { return ReceiveQueue(intake->VoicePort(), voice.LocalPort()) == 0; }));

  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "1001", "0101234"));
  ASSERT_TRUE(NextSignal(0));
  ReadResult r = ReadVoice(*Voice(0), VOICE_DATA_LEN);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(SeqOf(r.data), 7u);
}

TEST_F(IntakeTest, VoiceForAStationWithoutACallIsDropped) {
  MakeSessions({{"agent1", "voicegateway"}});
  IntakeOptions options;
  options.voiceBindWait = 100ms;
  Start(options);
  GatewayConn voice(intake->VoicePort());
  voice.Send(Packet(4242, 1));
  EXPECT_TRUE(voice.ClosedByPeer(10s));
  // The line is written after the link is closed.
  EXPECT_TRUE(WaitForLog("[WARN][-1]> Voice for unknown station [4242] dropped"));
}

TEST_F(IntakeTest, ADroppedAndReopenedVoiceLinkIsNotReadAgain) {
  MakeSessions({{"agent1", "voicegateway"}});
  IntakeOptions options;
  options.voiceBindWait = 100ms;
  Start(options);
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "1001", "0101234"));
  ASSERT_TRUE(NextSignal(0));
  auto first = Voice(0);

  {
    GatewayConn voice(intake->VoicePort());
    voice.Send(Packet(1001, 1));
    ASSERT_EQ(ReadVoice(*first, VOICE_DATA_LEN).err, nullptr);
  }  // the gateway drops the link
  EXPECT_EQ(ReadVoice(*first, VOICE_DATA_LEN).err, VEKERRNETReadError);

  GatewayConn reopened(intake->VoicePort());
  reopened.Send(Packet(1001, 2));
  EXPECT_TRUE(reopened.ClosedByPeer(10s));  // no endpoint of this call takes it
  EXPECT_EQ(ReadVoice(*first, VOICE_DATA_LEN).err, VEKERRNETReadError);

  // The next call on the session gets a fresh endpoint, which a new link reaches.
  cs.Send(callsim::CallStart("agent1", "1001", "0101234"));
  ASSERT_TRUE(NextSignal(0));
  auto second = Voice(0);
  ASSERT_NE(second, first);
  GatewayConn next(intake->VoicePort());
  next.Send(Packet(1001, 3));
  ReadResult r = ReadVoice(*second, VOICE_DATA_LEN);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(SeqOf(r.data), 3u);
}

TEST_F(IntakeTest, TwoCallsWithTheSameStationNewestCallStartWins) {
  MakeSessions({{"agent1", "voicegateway"}, {"agent2", "voicegateway"}});
  Start();
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "1001", "1"));
  ASSERT_TRUE(NextSignal(0));
  cs.Send(callsim::CallStart("agent2", "1001", "2"));
  ASSERT_TRUE(NextSignal(1));
  EXPECT_NE(log.Text().find("[WARN][001]> Station [1001] is also in a call on session [0]"),
            std::string::npos);

  GatewayConn newest(intake->VoicePort());
  newest.Send(Packet(1001, 1));
  ReadResult r = ReadVoice(*Voice(1), VOICE_DATA_LEN);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(SeqOf(r.data), 1u);

  // The newest call's endpoint has its link; a second link goes to the older call.
  GatewayConn older(intake->VoicePort());
  older.Send(Packet(1001, 2));
  r = ReadVoice(*Voice(0), VOICE_DATA_LEN);
  ASSERT_EQ(r.err, nullptr);
  EXPECT_EQ(SeqOf(r.data), 2u);
}

TEST_F(IntakeTest, AStationThatIsNotANumberIsWarnedAbout) {
  MakeSessions({{"agent1", "voicegateway"}});
  Start();
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "12a\n", "1"));
  ASSERT_TRUE(NextSignal(0));
  EXPECT_NE(log.Text().find("[WARN][000]> Station [12a\\x0A] is not numeric: no voice can reach "
                            "this call"),
            std::string::npos);
  EXPECT_TRUE(sessions[0]->IsInCall());
}

TEST_F(IntakeTest, CallEndIsPostedThenTheVoiceIsClosed) {
  MakeSessions({{"agent1", "voicegateway"}});
  Start();
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "1001", "1"));
  ASSERT_TRUE(NextSignal(0));
  GatewayConn voice(intake->VoicePort());
  voice.Send(Packet(1001, 1));
  auto neter = Voice(0);
  ASSERT_EQ(ReadVoice(*neter, VOICE_DATA_LEN).err, nullptr);

  cs.Send(callsim::CallEnd("agent1", "1001"));
  auto end = NextSignal(0);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->EventType, "E");
  // The endpoint is closed just after the posting: a read waiting for the next packet fails.
  EXPECT_EQ(ReadVoice(*neter, VOICE_DATA_LEN).err, VEKERRNETReadError);
  EXPECT_TRUE(voice.ClosedByPeer(10s));
}

TEST_F(IntakeTest, AGarbledOrShortRecordOnOneLinkDoesNotAffectAnother) {
  MakeSessions({{"agent1", "voicegateway"}});
  Start();
  GatewayConn garbled(intake->CallSignalPort());
  GatewayConn good(intake->CallSignalPort());

  std::vector<uint8_t> noise(81);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  garbled.Send(noise);                            // a whole record of noise: dropped
  garbled.Send(std::span(noise).subspan(0, 40));  // then half a record and hang up
  garbled.Close();

  good.Send(callsim::CallStart("agent1", "1001", "1"));
  ASSERT_TRUE(NextSignal(0));
  good.Send(callsim::Dtmf("agent1", "1001", '5'));
  auto digit = NextSignal(0);
  ASSERT_TRUE(digit);
  EXPECT_EQ(digit->InOut, "5");

  // The half record never became an event, and its link was closed with a note.
  WaitForLog("Call signal link closed - ");
  EXPECT_NE(log.Text().find("[INFO][-1]> Call signal link closed - "), std::string::npos);
  EXPECT_TRUE(QueueEmpty(0));
}

TEST_F(IntakeTest, AFullEventTableDropsTheRecordWithResponseError) {
  MakeSessions({{"agent1", "voicegateway"}});
  Start();
  EventH e;
  std::vector<Event*> held;
  for (;;) {
    auto [slot, err] = e.AllocEvent(0);
    if (err != nullptr) break;
    held.push_back(slot);
  }
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "1001", "1"));
  WaitForLog("Response Error");
  for (Event* slot : held) ASSERT_EQ(e.RemoveEvent(slot), nullptr);
  EXPECT_NE(log.Text().find("[ERROR][000]> Response Error"), std::string::npos);
  EXPECT_FALSE(sessions[0]->IsInCall());  // nothing about the call changed
  EXPECT_EQ(Voice(0), nullptr);

  cs.Send(callsim::CallStart("agent1", "1001", "1"));  // with room again, calls go on
  ASSERT_TRUE(NextSignal(0));
}

// A flood of digits on one call (more records than the whole event table holds) while its session
// is behind: the call's digits stop at its share of the slots, with one line; another agent's call
// start and the flooding call's own end still reach their sessions.
TEST_F(IntakeTest, ADtmfFloodOnOneCallDropsNeitherAnotherCallsStartNorItsOwnEnd) {
  MakeSessions({{"agent1", "voicegateway"}, {"agent2", "voicegateway"}});
  Start();
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "1001", "1"));
  ASSERT_TRUE(NextSignal(0));
  const uint64_t dropped0 = metrics::Metrics().digitsDropped.Value();
  constexpr int kDigits = MAX_EVENT_NUM + 4000;
  std::vector<uint8_t> flood;
  flood.reserve(static_cast<std::size_t>(kDigits) * MAX_CALLSIGNAL_PACKET_LEN);
  for (int i = 0; i < kDigits; ++i) {
    auto record = callsim::Dtmf("agent1", "1001", static_cast<char>('0' + i % 10));
    flood.insert(flood.end(), record.begin(), record.end());
  }
  cs.Send(flood);
  cs.Send(callsim::CallStart("agent2", "1002", "2"));
  cs.Send(callsim::CallEnd("agent1", "1001"));

  auto start = NextSignal(1, 60s);  // behind the whole flood on the same link
  ASSERT_TRUE(start);
  EXPECT_EQ(start->EventType, "S");
  EXPECT_EQ(std::string(CutAtZero(start->AgentID)), "agent2");

  // Session 0's queue: its share of digits, in order, then the call's end.
  const int share = SessionSlotShare();
  int digits = 0;
  std::optional<CallSignal> last;
  while (auto signal = NextSignal(0, 60s)) {
    if (signal->EventType == "D") {
      EXPECT_EQ(signal->InOut, std::string(1, static_cast<char>('0' + digits % 10)));
      ++digits;
    }
    last = signal;
    if (signal->EventType == "E") break;
  }
  EXPECT_EQ(digits, share);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->EventType, "E");
  EXPECT_EQ(Count(log.Text(), "[ERROR]"), 0u) << log.Text();
  const std::string firstDropped(1, static_cast<char>('0' + share % 10));
  EXPECT_EQ(Count(log.Text(), "[WARN][000]> DTMF [" + firstDropped +
                                  "] for agent [agent1] dropped: the session's " +
                                  std::to_string(share) + " event slots are all taken"),
            1u)
      << log.Text();
  EXPECT_EQ(metrics::Metrics().digitsDropped.Value() - dropped0,
            static_cast<uint64_t>(kDigits - share));
}

TEST_F(IntakeTest, StopEndsEveryTaskWhileLinksAreOpen) {
  MakeSessions({{"agent1", "voicegateway"}});
  Start();
  GatewayConn cs(intake->CallSignalPort());
  cs.Send(callsim::CallStart("agent1", "1001", "1"));
  ASSERT_TRUE(NextSignal(0));
  GatewayConn idleVoice(intake->VoicePort());  // never sends its first packet
  GatewayConn partial(intake->CallSignalPort());
  const auto record = callsim::CallStart("agent1", "1001", "1");
  partial.Send(std::span(record).subspan(0, 10));
  auto neter = Voice(0);
  std::thread reader([&] { EXPECT_EQ(ReadVoice(*neter, VOICE_DATA_LEN).err, VEKERRNETReadError); });
  intake->Stop();
  reader.join();
  EXPECT_TRUE(cs.ClosedByPeer(10s));
  EXPECT_TRUE(idleVoice.ClosedByPeer(10s));
}

TEST(IntakeConfig, PortZeroMeansNoListener) {
  VekConfig config;
  std::vector<VekSession*> none;
  auto intake = StartCallIntake(config.Server, none);
  EXPECT_EQ(intake->Error(), nullptr);
  EXPECT_EQ(intake->CallSignalPort(), 0);
  EXPECT_EQ(intake->VoicePort(), 0);
}

TEST(IntakeConfig, AListenFailureIsReported) {
  VekConfig config;
  config.Server.CSConfig.IP = "127.0.0.1";
  config.Server.CSConfig.Port = 70000;  // no such port
  std::vector<VekSession*> none;
  auto intake = StartCallIntake(config.Server, none);
  EXPECT_NE(intake->Error(), nullptr);
  EXPECT_EQ(intake->CallSignalPort(), 0);
}

}  // namespace
}  // namespace vek
