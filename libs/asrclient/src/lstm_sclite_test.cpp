// Cross-check of the transcript alignment against NIST sclite (Debian package sctk), on a few
// hundred reference/hypothesis pairs made from a fixed seed.
//
// The two scorers differ by design: ours uses unit costs with ties to deletion, then insertion,
// then the diagonal; sclite weighs insertions and deletions 3 and substitutions 4 and prefers
// more matches, so its alignment is not always minimal in unit cost. So we compare
//   - the reference and hypothesis token counts, always;
//   - the edit distance, wherever sclite's alignment is minimal in unit cost;
//   - all four counts, wherever every minimal alignment has the same counts.
// A small independent dynamic programme (below) says which pairs qualify. Character mode is
// compared on our own tokens (space bytes removed, bytes >= 0x80 cut into 3-byte pieces),
// written out space-separated for sclite; case is kept on both sides (sclite -s).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "asrclient.h"
#include "tempdir.h"
#include "text_util.h"

namespace {

struct Pair {
  std::string ref;
  std::string hyp;
  bool words;
};

struct Counts {
  int64_t ref = 0, hyp = 0, ins = 0, del = 0, sub = 0, match = 0;
};

std::string sclitePath() {
  for (const char* candidate : {"/usr/bin/sclite", "/usr/lib/sctk/bin/sclite"}) {
    if (access(candidate, X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// Reference/hypothesis pairs: edits of a random reference (insertions, deletions,
// substitutions, repeated words, case changes), empty sides, and Hangul in character mode.
std::vector<Pair> makePairs() {
  std::mt19937 rng(20240611);
  const std::vector<std::string> vocabulary = {"a",  "b",   "the", "The", "cat", "sat",
                                               "on", "mat", "x",   "yes", "no",  "call"};
  const std::vector<std::string> syllables = {"가", "나", "다", "라", "마", "안", "녕", "a", "B"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
  };
  std::vector<Pair> pairs;
  for (int n = 0; n < 300; ++n) {
    const bool words = n % 3 != 2;
    const std::vector<std::string>& from = words ? vocabulary : syllables;
    std::vector<std::string> ref;
    const int len = n % 25 == 0 ? 0 : std::uniform_int_distribution<int>(1, 14)(rng);
    for (int i = 0; i < len; ++i) {
      ref.push_back(pick(from));
      if (rng() % 6 == 0) {
        ref.push_back(ref.back());  // repeated words make ties
      }
    }
    std::vector<std::string> hyp;
    if (n % 25 != 1) {
      for (const std::string& t : ref) {
        switch (rng() % 8) {
          case 0:
            break;  // deletion
          case 1:
            hyp.push_back(pick(from));  // substitution (or, by chance, a match)
            break;
          case 2:
            hyp.push_back(t);
            hyp.push_back(pick(from));  // insertion
            break;
          default:
            hyp.push_back(t);
        }
      }
    }
    auto join = [&](const std::vector<std::string>& tokens) {
      std::string text;
      for (const std::string& t : tokens) {
        // Character mode: spaces only sometimes, since they are removed anyway.
        text += (text.empty() || (!words && rng() % 2)) ? "" : " ";
        text += t;
      }
      return text;
    };
    pairs.push_back({join(ref), join(hyp), words});
  }
  return pairs;
}

std::vector<std::string> tokensOf(const Pair& p, const std::string& text) {
  std::vector<std::string> tokens;
  if (p.words) {
    asr::split_word_vector(text.c_str(), tokens);
  } else {
    std::string squeezed = text;
    std::erase(squeezed, ' ');
    asr::split_char_vector(squeezed.c_str(), CHAR_SET_UTF8, tokens);
  }
  return tokens;
}

// The unit-cost distance, and the least and most substitutions over all minimal alignments.
struct Minimal {
  int64_t distance, minSub, maxSub;
};

Minimal minimalAlignments(const std::vector<std::string>& r, const std::vector<std::string>& h) {
  struct Cell {
    int64_t cost, lo, hi;
  };
  std::vector<std::vector<Cell>> d(r.size() + 1, std::vector<Cell>(h.size() + 1));
  for (size_t i = 0; i <= r.size(); ++i) {
    for (size_t j = 0; j <= h.size(); ++j) {
      if (i == 0 || j == 0) {
        d[i][j] = {static_cast<int64_t>(i + j), 0, 0};
        continue;
      }
      const bool same = r[i - 1] == h[j - 1];
      const Cell options[] = {
          {d[i - 1][j].cost + 1, d[i - 1][j].lo, d[i - 1][j].hi},
          {d[i][j - 1].cost + 1, d[i][j - 1].lo, d[i][j - 1].hi},
          {d[i - 1][j - 1].cost + (same ? 0 : 1), d[i - 1][j - 1].lo + (same ? 0 : 1),
           d[i - 1][j - 1].hi + (same ? 0 : 1)}};
      Cell best{INT64_MAX, INT64_MAX, INT64_MIN};
      for (const Cell& o : options) {
        if (o.cost < best.cost) {
          best = o;
        } else if (o.cost == best.cost) {
          best.lo = std::min(best.lo, o.lo);
          best.hi = std::max(best.hi, o.hi);
        }
      }
      d[i][j] = best;
    }
  }
  const Cell& end = d[r.size()][h.size()];
  return {end.cost, end.lo, end.hi};
}

std::string spaced(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) {
    out += (out.empty() ? "" : " ") + t;
  }
  return out;
}

// Runs sclite once over all pairs and reads the counts of each from its SGML report.
std::vector<Counts> runSclite(const std::string& sclite, const std::vector<Pair>& pairs) {
  vektest::TempDir dir;
  const std::string ref = (dir.path() / "ref.trn").string();
  const std::string hyp = (dir.path() / "hyp.trn").string();
  {
    std::ofstream r(ref), h(hyp);
    for (size_t i = 0; i < pairs.size(); ++i) {
      r << spaced(tokensOf(pairs[i], pairs[i].ref)) << " (pair_" << i << ")\n";
      h << spaced(tokensOf(pairs[i], pairs[i].hyp)) << " (pair_" << i << ")\n";
    }
  }
  const std::string report = (dir.path() / "report.sgml").string();
  const std::string command = sclite + " -r " + ref + " trn -h " + hyp + " trn -i spu_id -s" +
                              " -o sgml stdout -f 0 > " + report + " 2>/dev/null";
  EXPECT_EQ(system(command.c_str()), 0) << command;
  std::vector<Counts> counts(pairs.size());
  std::ifstream in(report);
  // A pair's alignment starts at <PATH id="(pair_N)" ...>.
  const std::string pathTag = "<PATH id=\"(pair_";
  std::string line;
  size_t current = SIZE_MAX;
  while (std::getline(in, line)) {
    if (const size_t at = line.find(pathTag); at != std::string::npos) {
      current = std::stoul(line.substr(at + pathTag.size()));
      continue;
    }
    if (current >= counts.size() || line.rfind("</PATH>", 0) == 0) {
      current = SIZE_MAX;
      continue;
    }
    // Entries "C,"ref","hyp"" separated by ':' (the tokens hold no ':' or '"').
    Counts& c = counts[current];
    size_t at = 0;
    while (at < line.size()) {
      switch (line[at]) {
        case 'C':
          ++c.match;
          break;
        case 'S':
          ++c.sub;
          break;
        case 'I':
          ++c.ins;
          break;
        case 'D':
          ++c.del;
          break;
      }
      const size_t next = line.find(':', at);
      at = next == std::string::npos ? line.size() : next + 1;
    }
    c.ref = c.match + c.sub + c.del;
    c.hyp = c.match + c.sub + c.ins;
  }
  return counts;
}

TEST(asrLstmSclite, AgreesWhereTheRulesAgree) {
  const std::string sclite = sclitePath();
  ASSERT_FALSE(sclite.empty()) << "sclite not found: run scripts/deps.sh (Debian package sctk)";
  const std::vector<Pair> pairs = makePairs();
  const std::vector<Counts> theirs = runSclite(sclite, pairs);
  int distanceCompared = 0;
  int countsCompared = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Pair& p = pairs[i];
    SCOPED_TRACE("pair " + std::to_string(i) + ": '" + p.ref + "' / '" + p.hyp + "'");
    LVCSR_DATA_LSTM in{
        0, p.ref.c_str(), 0, p.hyp.c_str(), CHAR_SET_UTF8, p.words ? WORD_USED_ON : WORD_USED_OFF};
    LVCSR_LSTM_RESULT r{};
    ASSERT_EQ(ASR_SVC_LSTM(&in, &r), LVCSR_SUCCESS);
    const LVCSR_LSTM_SUMMARY& s = r.pLstmSummary;
    const Counts& t = theirs[i];
    EXPECT_EQ(s.nTotal, t.ref);
    EXPECT_EQ(s.nMatch + s.nSubstitute + s.nInsert, t.hyp);
    const Minimal best = minimalAlignments(tokensOf(p, p.ref), tokensOf(p, p.hyp));
    EXPECT_EQ(s.nDistance, best.distance);
    if (t.ins + t.del + t.sub == best.distance) {
      ++distanceCompared;
      EXPECT_EQ(s.nDistance, t.ins + t.del + t.sub);
      if (best.minSub == best.maxSub) {
        ++countsCompared;
        EXPECT_EQ(s.nInsert, t.ins);
        EXPECT_EQ(s.nDelete, t.del);
        EXPECT_EQ(s.nSubstitute, t.sub);
        EXPECT_EQ(s.nMatch, t.match);
      }
    }
    ASR_SVC_LSTM_FREE(&in, &r);
  }
  // The comparison means something only if most pairs qualify.
  EXPECT_GT(distanceCompared, static_cast<int>(pairs.size()) / 2);
  EXPECT_GT(countsCompared, static_cast<int>(pairs.size()) / 3);
  printf("sclite: %zu pairs, distance compared on %d, all counts on %d\n", pairs.size(),
         distanceCompared, countsCompared);
}

}  // namespace
