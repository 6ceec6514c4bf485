#include "endpoint/corpus/run_call.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>

namespace vek::corpus {

std::vector<Turn> RunCall(EndPointer& ep, const Call& call, double* nsPerFrame) {
  std::vector<Turn> turns;
  const int64_t frames = static_cast<int64_t>(call.line.size()) / kFrame;
  std::deque<int64_t> kept;  // frame numbers of the audio kept this turn
  Turn open;
  bool inTurn = false;
  ep.Reset();
  std::chrono::nanoseconds spent{0};
  int64_t promptStart = -1;   // the first frame of the prompt playing (or last played)
  int64_t bargedPrompt = -1;  // the prompt a barge-in was sent for
  for (int64_t f = 0; f < frames; ++f) {
    FrameInfo info;
    info.promptPlaying = call.promptPlaying[f];
    if (info.promptPlaying && (f == 0 || !call.promptPlaying[f - 1])) promptStart = f;
    info.listening = true;
    std::span<const int16_t> line(call.line.data() + f * kFrame, kFrame);
    if (info.promptPlaying) info.reference = {call.reference.data() + f * kFrame, kFrame};
    const auto t0 = std::chrono::steady_clock::now();
    const FrameDecision d = ep.OnFrame(line, info);
    spent += std::chrono::steady_clock::now() - t0;
    if (d.keep) kept.push_back(f);
    if (d.keepLast >= 0) {
      const auto keepFrames = static_cast<std::size_t>((d.keepLast + kFrame - 1) / kFrame);
      while (kept.size() > keepFrames) kept.pop_front();
    }
    if (d.event == EndPointEvent::kSpeechStart) {
      open = Turn{};
      open.onsetFrame = f;
      open.keptFirstFrame = kept.empty() ? f : kept.front();
      // As the session does: one barge-in per prompt, at the first onset inside it (the
      // gateway stops the announcement then; the simulated one plays on).
      open.inPrompt = info.promptPlaying && promptStart != bargedPrompt;
      if (open.inPrompt) bargedPrompt = promptStart;
      inTurn = true;
    } else if (d.event == EndPointEvent::kSpeechEnd || d.event == EndPointEvent::kMaxSpeech) {
      if (!inTurn) {  // the energy rule may end without a decided onset? it cannot; be safe
        open = Turn{};
        open.onsetFrame = f;
        open.keptFirstFrame = kept.empty() ? f : kept.front();
      }
      open.endFrame = f;
      turns.push_back(open);
      inTurn = false;
      kept.clear();
      ep.Reset();
    }
  }
  if (inTurn) turns.push_back(open);
  if (nsPerFrame) *nsPerFrame = frames ? double(spent.count()) / double(frames) : 0;
  return turns;
}

Score ScoreCall(const Call& call, const std::vector<Turn>& turns) {
  // Scored per recording (one caller's turn): it may end in as many turns as it has utterances
  // (pauses of 300 ms or more below the speech level inside it), no more.
  struct Group {
    int64_t first, last;
    int parts;
  };
  std::vector<Group> groups;
  for (std::size_t u = 0; u < call.truth.size(); ++u) {
    const Utterance& t = call.truth[u];
    if (u > 0 && call.truth[u - 1].name == t.name) {
      groups.back().last = t.lastFrame;
      ++groups.back().parts;
    } else {
      groups.push_back({t.firstFrame, t.lastFrame, 1});
    }
  }
  Score s;
  s.utterances = static_cast<int>(groups.size());
  std::vector<bool> used(turns.size(), false);
  constexpr int64_t kNever = static_cast<int64_t>(1) << 40;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& t = groups[g];
    const int64_t until = g + 1 < groups.size() ? groups[g + 1].first : kNever;
    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < turns.size(); ++i) {
      const Turn& k = turns[i];
      const int64_t end = k.endFrame < 0 ? kNever : k.endFrame;
      // A turn belongs to the speech it overlaps (its audio, pre-roll included).
      if (k.keptFirstFrame <= t.last && end >= t.first) {
        mine.push_back(i);
        used[i] = true;
      }
    }
    // A caller who still speaks over the prompt once an onset can be decided (200 ms in) is due
    // exactly one barge-in: one of the caller's turns starting inside the prompt.
    const int64_t decidable = t.first + 10;
    const bool over = decidable < static_cast<int64_t>(call.promptPlaying.size()) &&
                      call.promptPlaying[decidable];
    if (over) {
      ++s.overPrompt;
      int inPrompt = 0;
      for (std::size_t i : mine) inPrompt += turns[i].inPrompt ? 1 : 0;
      if (inPrompt == 1) ++s.bargedIn;
    }
    if (mine.empty()) {
      ++s.missed;
      continue;
    }
    const Turn& first = turns[mine.front()];
    const Turn& last = turns[mine.back()];
    if (last.endFrame < 0 || last.endFrame >= until) {
      ++s.unended;
      continue;
    }
    if (static_cast<int>(mine.size()) > t.parts) {
      ++s.split;
      continue;
    }
    ++s.found;
    if (first.inPrompt) ++s.bargeIns;
    if (first.keptFirstFrame > t.first + 3) ++s.clipped;
    s.waitMs.push_back(double(last.endFrame - t.last) * kFrameMs);
    s.onsetMs.push_back(double(first.onsetFrame - t.first) * kFrameMs);
  }
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (used[i]) continue;
    ++s.falseTurns;
    if (turns[i].inPrompt) ++s.bargeIns;
  }
  return s;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(std::ceil(q * double(v.size())));
  return v[std::min(v.size() - 1, i == 0 ? 0 : i - 1)];
}

}  // namespace vek::corpus
