// The vad end-pointer on real recorded speech (pocketsphinx-testdata) over telephone-band noise
// and echo made at run time: every decision is a frame count, so these are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "endpoint/corpus/run_call.h"
#include "endpoint/corpus/speech_corpus.h"
#include "endpoint/vad_endpointer.h"

namespace vek {
namespace {

using namespace vek::corpus;

EndPointSettings Vad(int silenceMs = 300) {
  EndPointSettings s;
  s.mode = EndPointMode::kVad;
  s.silenceMs = silenceMs;
  return s;
}

class VadOnSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Recordings().empty())
        << "no recorded speech in " << SpeechDataDir() << ": scripts/deps.sh installs it";
  }
  static std::vector<Turn> Run(const Condition& c, int silenceMs = 300) {
    VadEndPointer ep(Vad(silenceMs));
    return RunCall(ep, MakeCall(c));
  }
  static Condition Speech(Noise noise, double snr, int recordings) {
    Condition c;
    c.noise = noise;
    c.snrDb = snr;
    c.recordings = recordings;
    return c;
  }
};

struct Expected {
  int64_t kept, onset, end;
};

void ExpectTurns(const std::vector<Turn>& turns, const std::vector<Expected>& want) {
  ASSERT_EQ(turns.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(turns[i].keptFirstFrame, want[i].kept);
    EXPECT_EQ(turns[i].onsetFrame, want[i].onset);
    EXPECT_EQ(turns[i].endFrame, want[i].end);
  }
}

TEST_F(VadOnSpeech, ACleanCallerGetsOneTurnPerRecordingWithItsPreRoll) {
  const Condition c = Speech(Noise::kNone, 100, 3);
  const Call call = MakeCall(c);
  std::vector<Turn> turns = Run(c);
  ExpectTurns(turns, {{68, 91, 136}, {319, 338, 435}, {621, 640, 712}});
  // The pre-roll reaches back before the first labelled speech frame of every recording.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_LE(turns[i].keptFirstFrame, call.truth[i].firstFrame);
  Score s = ScoreCall(call, turns);
  EXPECT_EQ(s.found, 3);
  EXPECT_EQ(s.falseTurns, 0);
}

TEST_F(VadOnSpeech, StationaryNoiseAtTenDbNeitherStartsNorProlongsATurn) {
  for (Noise n : {Noise::kWhite, Noise::kPink, Noise::kBrown}) {
    SCOPED_TRACE(NoiseName(n));
    const Condition c = Speech(n, 10, 3);
    const Call call = MakeCall(c);
    std::vector<Turn> turns = Run(c);
    Score s = ScoreCall(call, turns);
    EXPECT_EQ(s.found, 3);
    EXPECT_EQ(s.falseTurns, 0);
    for (double w : s.waitMs) EXPECT_LE(w, 800);  // the longest wait allowed
    if (n == Noise::kWhite) ExpectTurns(turns, {{76, 96, 129}, {333, 352, 423}, {632, 651, 698}});
  }
}

TEST_F(VadOnSpeech, ASoftCallerOnAQuietLineIsHeardWhole) {
  Condition c = Speech(Noise::kNone, 100, 3);
  c.speechDbfs = -45;
  const Call call = MakeCall(c);
  std::vector<Turn> turns = Run(c);
  Score s = ScoreCall(call, turns);
  EXPECT_EQ(s.found, 3);
  EXPECT_EQ(s.clipped, 0);
  ExpectTurns(turns, {{74, 93, 125}, {327, 346, 417}, {624, 643, 695}});
}

TEST_F(VadOnSpeech, NoiseAloneUpToRms1000NeverStartsATurn) {
  for (Noise n : {Noise::kWhite, Noise::kPink, Noise::kBrown}) {
    for (double rms : {300.0, 1000.0}) {
      SCOPED_TRACE(std::string(NoiseName(n)) + " " + std::to_string(rms));
      Condition c;
      c.noise = n;
      c.noiseRms = rms;
      c.speechDbfs = -300;
      EXPECT_TRUE(Run(c).empty());
    }
  }
}

TEST_F(VadOnSpeech, ThePromptsEchoIsNeverTheCaller) {
  Condition c;
  c.echo = true;
  c.speechDbfs = -300;
  c.recordings = 5;
  for (int db : {20, 25, 30}) {
    SCOPED_TRACE(db);
    c.echoDb = db;
    EXPECT_TRUE(Run(c).empty());
  }
}

TEST_F(VadOnSpeech, ACallerOverThePromptIsHeardAsABargeIn) {
  Condition c;
  c.echo = true;
  c.speechOverPrompt = true;
  c.recordings = 3;
  const Call call = MakeCall(c);
  std::vector<Turn> turns = Run(c);
  Score s = ScoreCall(call, turns);
  // The first caller says one short word under a prompt 6 dB louder than the voice: the echo
  // gate, at the echo's learned delay, tells it from the prompt's echo; all three barge in.
  EXPECT_EQ(s.missed, 0);
  EXPECT_EQ(s.found, 3);
  EXPECT_EQ(s.falseTurns, 0);
  EXPECT_EQ(s.overPrompt, 3);
  EXPECT_EQ(s.bargedIn, 3);
  ExpectTurns(turns, {{126, 146, 175}, {589, 608, 688}, {1091, 1110, 1157}});
  for (const Turn& t : turns) EXPECT_TRUE(t.inPrompt);
}

TEST_F(VadOnSpeech, AtFiveDbEachCallerIsOneTurn) {
  // The quieter passages of a voice 5 dB above the noise are under it; the hangover grows for
  // such a caller, and more once the caller has paused long in the utterance, and speech under
  // way continues on one band alone, so a reader's long sentence is not cut in two.
  for (Noise n : {Noise::kWhite, Noise::kPink, Noise::kBrown}) {
    SCOPED_TRACE(NoiseName(n));
    const Condition c = Speech(n, 5, 0);
    const Call call = MakeCall(c);
    Score s = ScoreCall(call, Run(c));
    EXPECT_EQ(s.found, s.utterances);
    EXPECT_EQ(s.split, 0);
    EXPECT_EQ(s.falseTurns, 0);
    EXPECT_LE(Quantile(s.waitMs, 0.5), 450);
    EXPECT_LE(Quantile(s.waitMs, 1.0), 800);
  }
}

TEST_F(VadOnSpeech, ALowRumbleDoesNotProlongATurn) {
  // Brown noise is narrow-band: it correlates at pitch lags as a voice does. Its own periodicity
  // is learned, so it does not carry a turn on after the caller has stopped.
  for (double snr : {20.0, 10.0}) {
    SCOPED_TRACE(snr);
    const Condition c = Speech(Noise::kBrown, snr, 0);
    const Call call = MakeCall(c);
    Score s = ScoreCall(call, Run(c));
    EXPECT_EQ(s.found, s.utterances);
    EXPECT_LE(Quantile(s.waitMs, 0.5), 450);
    EXPECT_LE(Quantile(s.waitMs, 1.0), 800);
  }
}

TEST_F(VadOnSpeech, EveryCallerOverTheEchoedPromptBargesInOnce) {
  for (uint32_t seed : {1234u, 7u}) {
    SCOPED_TRACE(seed);
    Condition c;
    c.echo = true;
    c.speechOverPrompt = true;
    c.seed = seed;
    const Call call = MakeCall(c);
    Score s = ScoreCall(call, Run(c));
    EXPECT_GT(s.overPrompt, 0);
    EXPECT_EQ(s.bargedIn, s.overPrompt);
    EXPECT_EQ(s.found, s.utterances);
    EXPECT_EQ(s.falseTurns, 0);
  }
}

TEST_F(VadOnSpeech, AClickOrACoughStartsNothing) {
  // A quiet line, then bursts of loud noise of 60, 100 and 160 ms a second apart.
  Call call;
  const std::vector<float> floor = MakeNoise(Noise::kWhite, 300 * kFrame, 7);
  const std::vector<float> burst = MakeNoise(Noise::kPink, 300 * kFrame, 8);
  call.line.resize(floor.size());
  call.reference.assign(floor.size(), 0);
  call.promptPlaying.assign(300, false);
  for (std::size_t k = 0; k < floor.size(); ++k) {
    const int64_t f = static_cast<int64_t>(k) / kFrame;
    const bool loud = (f >= 100 && f < 103) || (f >= 150 && f < 155) || (f >= 200 && f < 208);
    call.line[k] = static_cast<int16_t>(30 * floor[k] + (loud ? 3000 * burst[k] : 0));
  }
  VadEndPointer ep(Vad());
  EXPECT_TRUE(RunCall(ep, call).empty());
}

// A caller 5 dB above white noise (a voiced tone; the noise's own RMS is 300), in frames: `plan`
// lists segments of voice (amplitude > 0) or noise alone (0), each `frames` long, after two
// seconds of the line alone. Returns the frame of the first kSpeechEnd (0: none) and counts the
// onsets.
struct Segment {
  double amp;
  int frames;
};
struct Outcome {
  int end = 0;
  int starts = 0;
  int lastVoice = 0;  // the last frame of voice in the plan
};
Outcome RunPlan(const std::vector<Segment>& plan) {
  std::vector<Segment> all = {{0, 100}};
  all.insert(all.end(), plan.begin(), plan.end());
  int total = 0;
  for (const Segment& g : all) total += g.frames;
  const std::vector<float> noise = MakeNoise(Noise::kWhite, std::size_t(total) * kFrame, 11);
  VadEndPointer ep(Vad());
  Outcome o;
  int f = 0;
  int64_t n = 0;
  for (const Segment& g : all) {
    for (int i = 0; i < g.frames; ++i, ++f) {
      std::vector<int16_t> frame(kFrame);
      for (int k = 0; k < kFrame; ++k, ++n) {
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 200 * h * double(n) / 8000.0) / h;
        frame[k] = static_cast<int16_t>(300 * noise[n] + g.amp * v / 2);
      }
      if (g.amp > 0) o.lastVoice = f;
      const FrameDecision d = ep.OnFrame(frame, FrameInfo{});
      if (d.event == EndPointEvent::kSpeechStart) ++o.starts;
      if (d.event == EndPointEvent::kSpeechEnd && o.end == 0) o.end = f;
    }
  }
  return o;
}

TEST_F(VadOnSpeech, NearTheNoiseALongPauseInTheUtteranceLengthensItsHangover) {
  // The same voice, once without a pause, once with 400 ms of noise alone inside it (within the
  // hangover near the noise, so the utterance goes on): after that pause the caller's end is
  // awaited longer, since such a caller's quieter passages hide under the noise.
  const Outcome plain = RunPlan({{1000, 60}, {0, 100}});
  const Outcome paused = RunPlan({{1000, 40}, {0, 20}, {1000, 20}, {0, 100}});
  ASSERT_EQ(plain.starts, 1);
  ASSERT_EQ(paused.starts, 1);
  ASSERT_GT(plain.end, plain.lastVoice);
  ASSERT_GT(paused.end, paused.lastVoice);
  const int plainWait = plain.end - plain.lastVoice;
  const int pausedWait = paused.end - paused.lastVoice;
  EXPECT_GE(pausedWait, plainWait + 6);
  EXPECT_LE(pausedWait, 40);  // at most 2.24 times the 15-frame silence, faint frames at half
}

TEST_F(VadOnSpeech, ALoneSpeechFrameInAPauseHoldsTheHangoverWithoutRestartingIt) {
  // After the caller stops, a loud single frame every 320 ms (the line's noise passing for
  // speech now and then): each one alone would restart the hangover and the turn never end.
  std::vector<Segment> lone = {{1000, 40}};
  for (int i = 0; i < 10; ++i) lone.insert(lone.end(), {{0, 15}, {3000, 1}});
  lone.push_back({0, 60});
  const Outcome o = RunPlan(lone);
  ASSERT_EQ(o.starts, 1);
  const int voiceEnd = 100 + 40 - 1;
  ASSERT_GT(o.end, voiceEnd);
  EXPECT_LE(o.end - voiceEnd, 40);
  // Two speech frames in a row are the caller again: the hangover restarts.
  const Outcome pair = RunPlan({{1000, 40}, {0, 15}, {3000, 2}, {0, 100}});
  ASSERT_EQ(pair.starts, 1);
  EXPECT_GT(pair.end, pair.lastVoice);
  EXPECT_GE(pair.end - voiceEnd, 15 + 2 + 15);
}

}  // namespace
}  // namespace vek
