/*
 * Checks the energy rule frame by frame, then the mode names, the factory and the rounding of
 * FramesFor. Feed pushes runs of constant-level frames through an end-pointer and collects the
 * decisions in a Trace, which the tests query by event or by index. A constant frame has an RMS
 * equal to its level, so the expected frame numbers follow from the counts alone.
 */
#include "endpoint/energy_endpointer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vek {
namespace {

struct Trace {
  std::vector<EndPointEvent> events;  // per frame
  std::vector<bool> kept;
  // Counts frames from 1, so that 0 can mean the event was not raised.
  int FirstOf(EndPointEvent e) const {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i] == e) return static_cast<int>(i) + 1;
    return 0;
  }
};

FrameInfo Info(bool prompt, bool listening) {
  FrameInfo info;
  info.promptPlaying = prompt;
  info.listening = listening;
  return info;
}

TurnLimits Limits(int64_t noInput, int64_t maxSpeech) {
  TurnLimits l;
  l.noInputFrames = noInput;
  l.maxSpeechFrames = maxSpeech;
  return l;
}

EndPointSettings Vad() {
  EndPointSettings s;
  s.mode = EndPointMode::kVad;
  return s;
}

// Each call returns a new Trace, but ep keeps its counters: a test that wants a new turn must call
// Reset itself.
Trace Feed(EndPointer& ep, std::vector<std::pair<int16_t, int>> steps, FrameInfo info = {}) {
  Trace run;
  for (auto [level, count] : steps) {
    std::vector<int16_t> frame(kFrameSamples, level);
    for (int i = 0; i < count; ++i) {
      FrameDecision d = ep.OnFrame(frame, info);
      run.events.push_back(d.event);
      run.kept.push_back(d.keep);
    }
  }
  return run;
}

TEST(EnergyEndPointer, TheHistoricRule) {
  EnergyEndPointer ep;
  Trace r = Feed(ep, {{1000, 15}, {0, 20}});
  EXPECT_EQ(r.FirstOf(EndPointEvent::kSpeechStart), 15);  // the 15th loud frame
  EXPECT_EQ(r.FirstOf(EndPointEvent::kSpeechEnd), 30);    // the 15th quiet frame in a row
  // Index 28 is the 14th quiet frame, still kept; index 29 is the 15th, which ends the utterance
  // and is dropped.
  EXPECT_TRUE(r.kept[28]);
  EXPECT_FALSE(r.kept[29]);
  for (int i = 30; i < 35; ++i) EXPECT_EQ(r.events[i], EndPointEvent::kSpeechEnd);  // again
  EXPECT_EQ(ep.Counts().silent, 20);
  EXPECT_EQ(ep.Counts().speech, 15);
  EXPECT_TRUE(ep.UtteranceIsEmpty(199.9));
  EXPECT_FALSE(ep.UtteranceIsEmpty(200));
}

TEST(EnergyEndPointer, TwoHundredIsQuietAndFourteenLoudNeverEnd) {
  EnergyEndPointer ep;
  Trace r = Feed(ep, {{200, 30}});
  EXPECT_EQ(r.FirstOf(EndPointEvent::kSpeechStart), 0);
  ep.Reset();
  // Fourteen loud frames are one short of the run, so no amount of silence afterwards ends
  // anything.
  r = Feed(ep, {{201, 14}, {0, 100}});
  EXPECT_EQ(r.FirstOf(EndPointEvent::kSpeechEnd), 0);
  EXPECT_EQ(r.FirstOf(EndPointEvent::kSpeechStart), 0);
}

TEST(EnergyEndPointer, TurnLimitsInFrames) {
  EnergyEndPointer ep;
  ep.Reset(Limits(50, 0));
  Trace r = Feed(ep, {{0, 60}});
  EXPECT_EQ(r.FirstOf(EndPointEvent::kNoInput), 50);
  EXPECT_EQ(r.events[55], EndPointEvent::kNoInput);
  ep.Reset(Limits(50, 100));
  // Loud frames begin at the 11th, so the onset falls on 10 + 15 = 25, ahead of the no-input limit
  // of 50.
  r = Feed(ep, {{0, 10}, {1000, 200}});
  EXPECT_EQ(r.FirstOf(EndPointEvent::kNoInput), 0);  // speech started at frame 25
  EXPECT_EQ(r.FirstOf(EndPointEvent::kSpeechStart), 25);
  EXPECT_EQ(r.FirstOf(EndPointEvent::kMaxSpeech), 110);  // 100 frames from the first loud one
  ep.Reset();
  r = Feed(ep, {{0, 10}, {1000, 200}});
  EXPECT_EQ(r.FirstOf(EndPointEvent::kMaxSpeech), 0);
}

TEST(EnergyEndPointer, FramesNobodyListensToCountForNothing) {
  EnergyEndPointer ep;
  Trace r = Feed(ep, {{1000, 30}}, Info(false, false));
  EXPECT_EQ(ep.Counts().speech, 0);
  EXPECT_EQ(r.FirstOf(EndPointEvent::kSpeechStart), 0);
  // No Reset in between: the 30 ignored frames left the counters at zero, so the onset still takes
  // 15.
  r = Feed(ep, {{1000, 15}}, Info(true, false));
  EXPECT_EQ(r.FirstOf(EndPointEvent::kSpeechStart), 15);  // barge-in hears it
}

TEST(EndPointSettings, ModeNamesAndFactory) {
  EXPECT_EQ(ParseEndPointMode("energy"), EndPointMode::kEnergy);
  EXPECT_EQ(ParseEndPointMode("vad"), EndPointMode::kVad);
  EXPECT_EQ(ParseEndPointMode("VAD"), std::nullopt);
  EXPECT_EQ(ParseEndPointMode(""), std::nullopt);
  EXPECT_EQ(EndPointModeName(EndPointMode::kVad), "vad");
  EXPECT_NE(dynamic_cast<EnergyEndPointer*>(MakeEndPointer({}).get()), nullptr);
  EXPECT_EQ(dynamic_cast<EnergyEndPointer*>(MakeEndPointer(Vad()).get()), nullptr);
  EXPECT_EQ(FramesFor(400), 20);
  EXPECT_EQ(FramesFor(410), 21);
  EXPECT_EQ(FramesFor(0), 0);
}

}  // namespace
}  // namespace vek
