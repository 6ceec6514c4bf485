// Runs an end-pointer over a simulated call as the session would (a fresh turn after each
// utterance, the prompt's audio as the reference) and scores its turns against the truth.
#pragma once

#include <cstdint>
#include <vector>

#include "endpoint/corpus/speech_corpus.h"
#include "endpoint/endpoint.h"

namespace vek::corpus {

struct Turn {
  int64_t onsetFrame = -1;      // where kSpeechStart was raised
  int64_t keptFirstFrame = -1;  // the first frame of the utterance's audio
  int64_t endFrame = -1;        // where it ended (-1: still open when the call ended)
  bool inPrompt = false;        // a barge-in: the first onset while a prompt played
};

std::vector<Turn> RunCall(EndPointer& ep, const Call& call, double* nsPerFrame = nullptr);

struct Score {
  int utterances = 0;
  int found = 0;               // exactly one turn, which ended
  int missed = 0;              // no turn at all
  int split = 0;               // more than one turn
  int unended = 0;             // the turn did not end before the next utterance (or the call's end)
  int clipped = 0;             // found, but its audio starts more than 60 ms after the speech
  int falseTurns = 0;          // turns overlapping no utterance
  int bargeIns = 0;            // onsets inside a prompt
  int overPrompt = 0;          // callers still speaking over a prompt 200 ms into their speech
  int bargedIn = 0;            // ... of whom exactly one turn started inside the prompt
  std::vector<double> waitMs;  // per found turn: end frame after the true end of speech
  std::vector<double> onsetMs;  // per found turn: onset decided after the true start
};

Score ScoreCall(const Call& call, const std::vector<Turn>& turns);

// The q-quantile (0..1) of `v`, nearest rank; 0 for an empty set.
double Quantile(std::vector<double> v, double q);

}  // namespace vek::corpus
