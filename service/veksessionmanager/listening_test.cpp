// The dialogue's listening turns and what the voice task makes of them, on exact times: the
// barge-in window runs from the command for bytes / 16,000 s, the reference is the announcement
// at the moment a packet is heard, and a barge-in goes once per turn.
#include "veksessionmanager/listening.h"
#include "veksessionmanager/session_options.h"

#include <gtest/gtest.h>

namespace vek {
namespace {

constexpr int64_t kMs = 1000000;  // steady ns

ProcessResp Answer(const std::string& bargeIn, int64_t noInput = 0, int64_t maxSpeech = 0) {
  ProcessResp r;
  r.Action = "STT";
  r.Data.BargeIn = bargeIn;
  r.Data.MaxNoInputTime = noInput;
  r.Data.STTMaxTime = maxSpeech;
  return r;
}

// `ms` of announcement whose sample i is i (mod 30000), as little-endian bytes.
std::vector<uint8_t> Prompt(int64_t ms) {
  std::vector<uint8_t> b(static_cast<size_t>(ms * 16));
  for (size_t i = 0; i < b.size() / 2; ++i) {
    const auto v = static_cast<uint16_t>(i % 30000);
    b[2 * i] = static_cast<uint8_t>(v & 0xFF);
    b[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return b;
}

// Every detector of the sessions (both directions of a transcription too) listens as LISTEN says;
// without it, by the energy rule.
TEST(Listening, TheConfigurationsListenSetsEveryDetectorsEndPointer) {
  VekConfig config;
  SessionOptions plain = SessionOptionsFrom(config);
  EXPECT_FALSE(plain.listen);
  EXPECT_EQ(plain.recognition.endpoint.mode, EndPointMode::kEnergy);
  config.Listen = ListeningConfig{};
  config.Listen->SilenceMs = 300;
  SessionOptions vad = SessionOptionsFrom(config);
  ASSERT_TRUE(vad.listen);
  EXPECT_EQ(vad.recognition.endpoint.mode, EndPointMode::kVad);
  EXPECT_EQ(vad.recognition.endpoint.silenceMs, 300);
  config.Listen->Endpoint = "energy";
  EXPECT_EQ(SessionOptionsFrom(config).recognition.endpoint.mode, EndPointMode::kEnergy);
}

TEST(Listening, TheAnswersSecondsBecomeTheTurnsLimitsInFrames) {
  TurnLimits l = LimitsFrom(Answer("N", 5, 10));
  EXPECT_EQ(l.noInputFrames, 250);
  EXPECT_EQ(l.maxSpeechFrames, 500);
  l = LimitsFrom(Answer("N", 0, -3));
  EXPECT_EQ(l.noInputFrames, 0);
  EXPECT_EQ(l.maxSpeechFrames, 0);
}

TEST(Listening, ATurnTakesTheAnnouncementAndBargesInOnlyWhenBothSidesAllowIt) {
  ListeningConfig stop;
  ListeningConfig off;
  off.BargeIn = "off";
  struct Case {
    const ListeningConfig* listen;
    const char* bargeIn;
    bool stops;
  } cases[] = {{&stop, "Y", true}, {&stop, "N", false}, {&stop, "y", false}, {&off, "Y", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bargeIn);
    ListenBoard board;
    board.NotePrompt(Prompt(1000), 5 * kMs);
    board.BeginTurn(*c.listen, Answer(c.bargeIn));
    ListenTurn t = board.Current();
    EXPECT_EQ(t.number, 1u);
    EXPECT_EQ(t.bargeIn, c.stops);
    ASSERT_TRUE(t.prompt);
    EXPECT_EQ(t.prompt->size(), 8000u);
    EXPECT_EQ(t.sentAt, 5 * kMs);
    // The next turn has no announcement of its own unless one was sent for it.
    board.BeginTurn(*c.listen, Answer(c.bargeIn));
    EXPECT_EQ(board.Current().number, 2u);
    EXPECT_FALSE(board.Current().prompt);
  }
}

TEST(Listening, TheWindowAndTheReferenceFollowThePlayingTime) {
  ListenBoard board;
  board.NotePrompt(Prompt(1000), 100 * kMs);  // 16,000 bytes: plays 1 s from 100 ms
  board.BeginTurn(ListeningConfig{}, Answer("Y"));
  CallerListener listener;
  bool newTurn = false;
  FrameInfo f = listener.Frame(board.Current(), true, 600 * kMs, &newTurn);
  EXPECT_TRUE(newTurn);
  EXPECT_TRUE(f.promptPlaying);
  ASSERT_EQ(f.reference.size(), 160u);
  EXPECT_EQ(f.reference[0], 4000);  // half a second in
  f = listener.Frame(board.Current(), true, 1095 * kMs, &newTurn);
  EXPECT_FALSE(newTurn);
  EXPECT_EQ(f.reference.size(), 40u);  // the last 5 ms
  f = listener.Frame(board.Current(), true, 1100 * kMs, &newTurn);
  EXPECT_FALSE(f.promptPlaying);
  EXPECT_TRUE(f.reference.empty());
  // Before listening begins the frame only teaches the line, with the reference for the echo.
  f = listener.Frame(board.Current(), false, 200 * kMs, &newTurn);
  EXPECT_FALSE(f.listening);
  EXPECT_FALSE(f.promptPlaying);
  EXPECT_EQ(f.reference.size(), 160u);
}

TEST(Listening, ABargeInGoesOncePerTurnAndOnlyWhileTheAnnouncementPlays) {
  ListenBoard board;
  board.NotePrompt(Prompt(1000), 0);
  board.BeginTurn(ListeningConfig{}, Answer("Y"));
  CallerListener listener;
  bool newTurn = false;
  listener.Frame(board.Current(), true, 300 * kMs, &newTurn);
  EXPECT_FALSE(listener.BargeIn(EndPointEvent::kNone, 300 * kMs));
  EXPECT_TRUE(listener.BargeIn(EndPointEvent::kSpeechStart, 300 * kMs));
  EXPECT_FALSE(listener.BargeIn(EndPointEvent::kSpeechStart, 400 * kMs));  // once per turn
  // The next turn may barge in again, but not after its announcement has played.
  board.NotePrompt(Prompt(1000), 2000 * kMs);
  board.BeginTurn(ListeningConfig{}, Answer("Y"));
  listener.Frame(board.Current(), true, 3000 * kMs, &newTurn);
  EXPECT_TRUE(newTurn);
  EXPECT_FALSE(listener.BargeIn(EndPointEvent::kSpeechStart, 3000 * kMs));
  // A turn that does not allow it never does.
  board.NotePrompt(Prompt(1000), 4000 * kMs);
  board.BeginTurn(ListeningConfig{}, Answer("N"));
  listener.Frame(board.Current(), true, 4100 * kMs, &newTurn);
  EXPECT_FALSE(listener.BargeIn(EndPointEvent::kSpeechStart, 4100 * kMs));
}

TEST(Listening, AnAnnouncementIsHeldOnlyWhileItPlays) {
  ListenBoard board;
  board.NotePrompt(Prompt(1000), 100 * kMs);
  board.BeginTurn(ListeningConfig{}, Answer("Y"));
  EXPECT_TRUE(board.Current(600 * kMs).prompt);
  EXPECT_FALSE(board.Current(1100 * kMs).prompt);  // played out
  EXPECT_FALSE(board.Current().prompt);
  EXPECT_TRUE(board.Current().bargeIn);  // the turn itself goes on
}

TEST(Listening, TheEndOfACallClearsTheTurn) {
  ListenBoard board;
  board.NotePrompt(Prompt(1000), 0);
  board.BeginTurn(ListeningConfig{}, Answer("Y"));
  board.Clear();
  ListenTurn t = board.Current();
  EXPECT_FALSE(t.prompt);
  EXPECT_FALSE(t.bargeIn);
  EXPECT_NE(t.number, 1u);  // the voice task sees a new (empty) turn
}

}  // namespace
}  // namespace vek
