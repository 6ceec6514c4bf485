// bench/listen: both end-pointers over a telephone-line corpus made at run time (see
// service/endpoint/corpus): per condition, the turns found, missed, split, never ended and false,
// the caller's wait from the true end of speech, and the cost per packet.
//
//   listen_bench [--silence MS] [--check] [--only NAME] [--detail] [--webrtc]
// --webrtc adds WebRTC's detector (modes 0-3) in the vad's state machine.
// --check exits 1 unless the vad end-pointer meets the targets listed in README.md (accuracy
// only; the cost is reported, never checked).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "endpoint/corpus/run_call.h"
#include "endpoint/corpus/speech_corpus.h"
#include "endpoint/endpoint.h"
#include "endpoint/energy_endpointer.h"
#include "endpoint/vad_endpointer.h"
#include "webrtc_judge.h"

using namespace vek;
using namespace vek::corpus;

namespace {

// Picks which rules Check applies to a condition's vad row. Rows marked kNone are measured and
// printed but can never count as a failure.
enum class Target { kNone, kSpeech, kSoft, kNoiseAlone, kEcho, kBabble10, kBargeIn };

struct Case {
  Condition c;
  Target target;
};

// The order here is the order of the printed table. Each condition pairs the sound to make with
// the target it is held to, so a new condition needs both, or kNone when it is for information
// only.
std::vector<Case> Cases() {
  std::vector<Case> out;
  auto add = [&](Condition c, Target t) { out.push_back({std::move(c), t}); };
  Condition clean;
  clean.name = "clean";
  add(clean, Target::kSpeech);
  for (Noise n : {Noise::kWhite, Noise::kPink, Noise::kBrown, Noise::kBabble}) {
    for (double snr : {20.0, 10.0, 5.0}) {
      Condition c;
      c.name = std::string(NoiseName(n)) + " " + std::to_string(int(snr)) + " dB";
      c.noise = n;
      c.snrDb = snr;
      // Babble is held only to the looser 9-in-10 rule at 10 dB; at 20 and 5 dB it is just
      // reported. The other three noises get the full speech rules at every level. Comparing the
      // double with == is exact here because snr comes straight from the literals above.
      Target t =
          n == Noise::kBabble ? (snr == 10 ? Target::kBabble10 : Target::kNone) : Target::kSpeech;
      add(c, t);
    }
  }
  for (double level : {-45.0, -50.0}) {
    Condition c;
    c.name = "soft " + std::to_string(int(level)) + " dBFS";
    c.speechDbfs = level;
    add(c, level == -45 ? Target::kSoft : Target::kNone);
  }
  for (Noise n : {Noise::kWhite, Noise::kPink, Noise::kBrown}) {
    for (double rms : {100.0, 300.0, 1000.0}) {
      Condition c;
      c.name = std::string(NoiseName(n)) + " alone RMS " + std::to_string(int(rms));
      c.noise = n;
      c.noiseRms = rms;
      // At 300 dB below full scale the speech is scaled by 10^-15, far less than one step of a
      // 16-bit sample, so the noise is in effect alone and a turn found in it is a false one.
      c.speechDbfs = -300;
      add(c, Target::kNoiseAlone);
    }
  }
  struct E {
    double db;
    int ms;
  };
  for (E e : {E{25, 150}, E{20, 50}, E{30, 250}}) {
    Condition c;
    c.name = "echo alone " + std::to_string(int(e.db)) + " dB " + std::to_string(e.ms) + " ms";
    c.echo = true;
    c.echoDb = e.db;
    c.echoMs = e.ms;
    c.speechDbfs = -300;
    add(c, Target::kEcho);
  }
  Condition barge;
  barge.name = "barge-in over echo 25 dB 150 ms";
  barge.echo = true;
  // The echo's level and delay stay at Condition's defaults, while the name spells them out as
  // text, so a change to either default needs the name changed too.
  barge.speechOverPrompt = true;
  add(barge, Target::kBargeIn);
  return out;
}

struct Row {
  Score s;
  double ns = 0;
};

std::string Wait(const std::vector<double>& v) {
  if (v.empty()) return "-";
  char b[64];
  std::snprintf(b, sizeof b, "%.0f / %.0f / %.0f", Quantile(v, 0.5), Quantile(v, 0.95),
                Quantile(v, 1.0));
  return b;
}

// The failures of the vad row against its case's target; empty when met.
std::string Check(const Case& k, const Score& s) {
  std::string f;
  // Collects reasons instead of stopping at the first, so one condition can report several,
  // separated by commas.
  auto fail = [&](const char* what) { f += f.empty() ? what : std::string(", ") + what; };
  switch (k.target) {
    case Target::kNone:
      break;
    case Target::kSpeech:
      if (s.found != s.utterances || s.falseTurns != 0) fail("not one turn each");
      // The two wait limits are fixed and do not move with --silence, so a longer hangover uses up
      // part of the same allowance.
      if (Quantile(s.waitMs, 0.5) > 450) fail("median wait > 450 ms");
      if (Quantile(s.waitMs, 1.0) > 800) fail("max wait > 800 ms");
      break;
    case Target::kSoft:
      // Soft speech must be found with nothing clipped; false turns and waits are not judged here.
      if (s.found != s.utterances || s.clipped != 0) fail("not whole");
      break;
    case Target::kNoiseAlone:
    case Target::kEcho:
      if (s.falseTurns != 0 || s.bargeIns != 0) fail("turn or barge-in");
      break;
    case Target::kBabble10:
      // Nine in ten in whole numbers, without rounding: of 20 callers, 18 pass (180 is not below
      // 180) and 17 fail (170 is below 180).
      if (s.found * 10 < s.utterances * 9) fail("fewer than 9 in 10 end");
      break;
    case Target::kBargeIn:
      if (s.found != s.utterances || s.falseTurns != 0) fail("a caller over the prompt missed");
      if (s.bargedIn != s.overPrompt) fail("not one barge-in per caller over the prompt");
      break;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int silenceMs = 300;
  bool check = false;
  bool detail = false;
  bool webrtc = false;
  std::string only;
  uint32_t seed = 1234;
  for (int i = 1; i < argc; ++i) {
    // An option that takes a value moves i past it. When it is the last argument it has no value,
    // matches no branch and is ignored, as an unknown word is.
    if (!std::strcmp(argv[i], "--silence") && i + 1 < argc)
      silenceMs = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--check"))
      check = true;
    else if (!std::strcmp(argv[i], "--detail"))
      detail = true;
    else if (!std::strcmp(argv[i], "--webrtc"))
      webrtc = true;
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
      only = argv[++i];
    else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
      seed = static_cast<uint32_t>(std::atoi(argv[++i]));
  }
  if (Recordings().empty()) {
    std::fprintf(stderr, "no recordings in %s (install pocketsphinx-testdata)\n",
                 SpeechDataDir().c_str());
    // Status 2 keeps a missing corpus apart from status 1, which means missed targets under
    // --check.
    return 2;
  }
  std::printf("corpus: %zu recordings from %s; silence %d ms\n\n", Recordings().size(),
              "pocketsphinx-testdata", silenceMs);

  // The energy settings keep their defaults, so --silence changes only the vad rows and the WebRTC
  // rows, which are built from the vad settings.
  EndPointSettings energy;
  EndPointSettings vad;
  vad.mode = EndPointMode::kVad;
  vad.silenceMs = silenceMs;

  std::printf(
      "| condition | end-pointer | callers | found | missed | split | never ended | "
      "false | clipped | barge-ins | wait median / p95 / max (ms) | onset median / max (ms) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  int failures = 0;
  // One slot per end-pointer: 0 is energy, 1 is vad and 2 to 5 are WebRTC modes 0 to 3.
  double nsSum[6] = {0, 0, 0, 0, 0, 0};
  int64_t frameSum = 0;
  std::string failed;
  for (const Case& k : Cases()) {
    // Matches any part of the name: "echo" selects the three echo-alone conditions and the
    // barge-in one. Conditions left out are not checked either.
    if (!only.empty() && k.c.name.find(only) == std::string::npos) continue;
    Condition cond = k.c;
    cond.seed = seed;
    // Made once per condition and shared by the rows below, so the end-pointers are compared on
    // the same audio.
    const Call call = MakeCall(cond);
    const int64_t frames = static_cast<int64_t>(call.line.size()) / kFrame;
    frameSum += frames;
    const int kinds = webrtc ? 6 : 2;
    for (int m = 0; m < kinds; ++m) {
      // Built anew for each row, so nothing learnt from an earlier call carries over.
      std::unique_ptr<EndPointer> ep;
      std::string name = m == 0 ? "energy" : "vad";
      if (m < 2) {
        ep = MakeEndPointer(m == 0 ? energy : vad);
      } else {
        const int mode = m - 2;  // WebRTC's mode 0 is its high likelihood, 3 its very low
        ep = std::make_unique<VadEndPointer>(vad, vek::bench::WebRtcJudge(3 - mode));
        name = "webrtc mode " + std::to_string(mode);
      }
      double ns = 0;
      std::vector<Turn> turns = RunCall(*ep, call, &ns);
      // Weights each call's per-packet cost by its length, so that dividing by frameSum gives a
      // mean over packets. Calls of 1,000 packets at 200 ns and 3,000 at 400 ns give 350 ns, not
      // 300.
      nsSum[m] += ns * double(frames);
      Score s = ScoreCall(call, turns);
      if (detail && m == 1) {
        for (const Utterance& u : call.truth)
          std::printf("  truth %s %lld-%lld\n", u.name.c_str(), (long long)u.firstFrame,
                      (long long)u.lastFrame);
        for (const Turn& t : turns)
          std::printf("  turn kept %lld onset %lld end %lld%s\n", (long long)t.keptFirstFrame,
                      (long long)t.onsetFrame, (long long)t.endFrame,
                      t.inPrompt ? " (barge-in)" : "");
        // Prints each unbroken stretch of prompt once, starting where the frame before was not
        // playing: flags 0 1 1 1 0 print as 1-3.
        for (std::size_t f = 0; f < call.promptPlaying.size(); ++f)
          if (call.promptPlaying[f] && (f == 0 || !call.promptPlaying[f - 1])) {
            std::size_t e = f;
            while (e + 1 < call.promptPlaying.size() && call.promptPlaying[e + 1]) ++e;
            std::printf("  prompt %zu-%zu\n", f, e);
          }
      }
      std::string onset = s.onsetMs.empty()
                              ? "-"
                              : std::to_string(int(Quantile(s.onsetMs, 0.5))) + " / " +
                                    std::to_string(int(Quantile(s.onsetMs, 1.0)));
      std::string barge = std::to_string(s.bargeIns);
      if (s.overPrompt > 0)
        barge += " (" + std::to_string(s.bargedIn) + " of " + std::to_string(s.overPrompt) +
                 " over the prompt)";
      std::printf("| %s | %s | %d | %d | %d | %d | %d | %d | %d | %s | %s | %s |\n",
                  k.c.name.c_str(), name.c_str(), s.utterances, s.found, s.missed, s.split,
                  s.unended, s.falseTurns, s.clipped, barge.c_str(), Wait(s.waitMs).c_str(),
                  onset.c_str());
      // Only the vad row is held to targets; the others are there for comparison.
      if (m == 1) {
        std::string f = Check(k, s);
        if (!f.empty()) {
          ++failures;
          failed += "  " + k.c.name + ": " + f + "\n";
        }
      }
    }
  }
  std::printf(
      "\ncost per 20-ms packet (mean over %lld packets, timed around each call): "
      "energy %.2f us, vad %.2f us\n",
      static_cast<long long>(frameSum), nsSum[0] / double(frameSum) / 1000,
      nsSum[1] / double(frameSum) / 1000);
  std::printf("state per direction: energy %zu bytes, vad %zu bytes (no heap)\n",
              sizeof(EnergyEndPointer), sizeof(VadEndPointer));
  if (webrtc) {
    std::printf("webrtc modes 0-3 in the same state machine:");
    for (int m = 2; m < 6; ++m) std::printf(" %.2f us", nsSum[m] / double(frameSum) / 1000);
    std::printf(" per packet (two 10-ms AudioProcessing calls each)\n");
  }
  std::printf("\nvad targets: %s\n%s", failures ? "NOT MET" : "all met", failed.c_str());
  // Without --check, missed targets are printed but the exit status stays 0.
  return check && failures ? 1 : 0;
}
