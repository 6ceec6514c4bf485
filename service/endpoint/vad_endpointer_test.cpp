/*
 * Drives the end-pointer frame by frame with synthetic voice and digital silence, and checks on
 * which frame each event comes and which audio is kept. Each test opens with silence so that the
 * detector learns a low noise floor before the voice begins.
 */
#include "endpoint/vad_endpointer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vek {
namespace {

// A voiced frame: a 200 Hz tone with harmonics at `amp`, continuing its phase across frames.
struct Voice {
  double amp;
  // Runs on across calls, so consecutive frames join without a phase jump.
  int64_t n = 0;
  std::vector<int16_t> Next() {
    std::vector<int16_t> f(kFrameSamples);
    for (auto& s : f) {
      double t = static_cast<double>(n++) / 8000.0;
      double v = 0;
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 200 * h * t) / h;
      // The harmonic sum peaks below 2, so halving it keeps samples within amp and clear of 16-bit
      // overflow.
      s = static_cast<int16_t>(amp * v / 2);
    }
    return f;
  }
};

EndPointSettings Vad(int silenceMs) {
  EndPointSettings s;
  s.mode = EndPointMode::kVad;
  s.silenceMs = silenceMs;
  s.onsetMs = 200;
  s.preRollMs = 200;
  return s;
}

TurnLimits Limits(int64_t noInput, int64_t maxSpeech) {
  TurnLimits l;
  l.noInputFrames = noInput;
  l.maxSpeechFrames = maxSpeech;
  return l;
}

struct Trace {
  std::vector<EndPointEvent> events;
  std::vector<FrameDecision> d;
  // Gives a frame number counted from 1, with 0 for an event that never came; the same frame's
  // decision is therefore at d[number - 1].
  int FirstOf(EndPointEvent e) const {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i] == e) return static_cast<int>(i) + 1;
    return 0;
  }
};

void Push(EndPointer& ep, Trace& t, const std::vector<int16_t>& f, FrameInfo info = {}) {
  FrameDecision d = ep.OnFrame(f, info);
  t.events.push_back(d.event);
  t.d.push_back(d);
}

TEST(VadEndPointer, OnsetPreRollAndHangoverInFrames) {
  VadEndPointer ep(Vad(300));
  Trace t;
  Voice v{3000};
  std::vector<int16_t> quiet(kFrameSamples, 0);
  for (int i = 0; i < 50; ++i) Push(ep, t, quiet);
  for (int i = 0; i < 50; ++i) Push(ep, t, v.Next());
  for (int i = 0; i < 30; ++i) Push(ep, t, quiet);
  EXPECT_EQ(t.FirstOf(EndPointEvent::kSpeechStart), 60);  // the 10th speech frame
  EXPECT_EQ(t.d[59].keepLast, 20 * kFrameSamples);        // 10 pre-roll + 10 speech frames
  // 300 ms is 30 half frames and digital silence uses two per frame, so the hangover runs out at
  // 100 + 15. The voice is far above the noise, so it is not lengthened.
  EXPECT_EQ(t.FirstOf(EndPointEvent::kSpeechEnd), 115);   // the 15th non-speech frame
  EXPECT_FALSE(t.d[114].keep);
  EXPECT_TRUE(t.d[113].keep);
  EXPECT_EQ(t.events[120], EndPointEvent::kSpeechEnd);
}

TEST(VadEndPointer, AClickStartsNothing) {
  VadEndPointer ep(Vad(400));
  Trace t;
  Voice v{8000};
  std::vector<int16_t> quiet(kFrameSamples, 0);
  for (int i = 0; i < 50; ++i) Push(ep, t, quiet);
  for (int r = 0; r < 5; ++r) {
    for (int i = 0; i < 5; ++i) Push(ep, t, v.Next());  // 100 ms bursts
    // Ten quiet frames exceed the 8-frame gap a candidate survives, so each burst's 5 speech
    // frames are forgotten before the next and never add up to the 10 needed.
    for (int i = 0; i < 10; ++i) Push(ep, t, quiet);
  }
  EXPECT_EQ(t.FirstOf(EndPointEvent::kSpeechStart), 0);
}

TEST(VadEndPointer, NoInputAndMaxSpeech) {
  VadEndPointer ep(Vad(400));
  std::vector<int16_t> quiet(kFrameSamples, 0);
  Trace t;
  ep.Reset(Limits(100, 0));
  for (int i = 0; i < 110; ++i) Push(ep, t, quiet);
  EXPECT_EQ(t.FirstOf(EndPointEvent::kNoInput), 100);
  EXPECT_FALSE(t.d[99].keep);
  Trace s;
  Voice v{3000};
  // Reset clears the counters and the limits but keeps the learned noise floor.
  ep.Reset(Limits(0, 150));
  for (int i = 0; i < 50; ++i) Push(ep, s, quiet);
  // Syllables: 240 ms of voice, 60 ms of quiet.
  for (int i = 0; i < 200; ++i) {
    std::vector<int16_t> f = v.Next();
    Push(ep, s, i % 15 < 12 ? f : quiet);
  }
  EXPECT_EQ(s.FirstOf(EndPointEvent::kSpeechStart), 60);
  // The count includes the onset: 10 frames at frame 60, then 140 more.
  EXPECT_EQ(s.FirstOf(EndPointEvent::kMaxSpeech), 200);  // 150 frames from the first speech
  EXPECT_TRUE(s.d[199].keep);
  EXPECT_EQ(s.events[200], EndPointEvent::kSpeechEnd);
}

TEST(VadEndPointer, NoInputWaitsForACallerWhoHasJustStarted) {
  VadEndPointer ep(Vad(300));
  std::vector<int16_t> quiet(kFrameSamples, 0);
  Voice v{3000};
  Trace t;
  ep.Reset(Limits(100, 0));
  for (int i = 0; i < 95; ++i) Push(ep, t, quiet);
  for (int i = 0; i < 20; ++i) Push(ep, t, v.Next());  // speech from frame 96
  // At frame 100 the candidate onset is already 5 frames old, which holds the no-input event back.
  EXPECT_EQ(t.FirstOf(EndPointEvent::kNoInput), 0);
  EXPECT_EQ(t.FirstOf(EndPointEvent::kSpeechStart), 105);
}

}  // namespace
}  // namespace vek
