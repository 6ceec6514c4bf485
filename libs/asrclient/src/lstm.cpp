// Transcript alignment: scores a recognised text against a reference without any server.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "alignment.h"
#include "asr_internal.h"
#include "text_util.h"

namespace {

// The switch has no default, so a compiler can warn about a new enumerator. NONE, and any value
// outside the enumeration, gives 'M' for a match.
char letterOf(LVCSR_LSTM_TYPE type) {
  switch (type) {
    case INSERTION:
      return 'I';
    case DELETION:
      return 'D';
    case SUBSTITUTION:
      return 'S';
    case NONE:
      break;
  }
  return 'M';
}

// The tokens of one text: words, or characters with the space bytes removed.
bool tokensOf(const char* text, const LVCSR_DATA_LSTM& in, std::vector<std::string>* tokens) {
  if (text == nullptr) {
    return true;  // an absent text scores as an empty one
  }
  if (in.bWordUsed == WORD_USED_ON) {
    asr::split_word_vector(text, *tokens);
    return true;
  }
  // Spaces would otherwise count as tokens: "a b" becomes "ab", so both spellings give the tokens
  // "a" and "b". The result is a heap copy, freed below once it has been split.
  char* squeezed = asr::replaceAll(text, " ", "");
  if (squeezed == nullptr) {
    return false;
  }
  asr::split_char_vector(squeezed, in.nCharSet, *tokens);
  free(squeezed);
  return true;
}

// Copies len + 1 bytes, so the text must have its terminator at `len`. The caller owns the copy.
char* copyText(const char* text, size_t len) {
  char* copy = static_cast<char*>(malloc(len + 1));
  if (copy != nullptr) {
    memcpy(copy, text, len + 1);
  }
  return copy;
}

// One side of every step: the texts run together, and a copy of each.
bool buildSide(const std::vector<LVCSR_LSTM_EDIT>& steps, bool reference, char** joined,
               LVCSR_DATA_VECTOR* vectors) {
  // The first pass measures and the second copies. For steps "ab" and "c" the total is 3 and the
  // buffer takes 4 bytes with the terminator.
  size_t total = 0;
  for (const LVCSR_LSTM_EDIT& s : steps) {
    total += strlen(reference ? s.arg1 : s.arg2);
  }
  // Joined in one pass (the same text that appending step by step gives, in linear time).
  char* out = static_cast<char*>(malloc(total + 1));
  if (out == nullptr) {
    return false;
  }
  *joined = out;
  // *joined already holds the start of the buffer while `out` moves along it, and the vectors came
  // zeroed from calloc. If a copy fails midway, releaseResult can still reach and free everything
  // made so far.
  for (size_t k = 0; k < steps.size(); ++k) {
    const char* side = reference ? steps[k].arg1 : steps[k].arg2;
    const size_t len = strlen(side);
    memcpy(out, side, len);
    out += len;
    vectors[k].pTokenStr = copyText(side, len);
    if (vectors[k].pTokenStr == nullptr) {
      return false;
    }
    vectors[k].nTokenLen = static_cast<int64_t>(len);
  }
  *out = '\0';
  return true;
}

// Fills the alignment and the four step counters. On false the record is partly built, and the
// caller must pass it to releaseResult.
bool buildMatch(const std::vector<LVCSR_LSTM_EDIT>& steps, LVCSR_LSTM_RESULT* r) {
  const size_t n = steps.size();
  LVCSR_LSTM_MATCH& m = r->pLstmMatch;
  // All four hold the number of steps, not the byte lengths of the joined texts. They are set
  // before any allocation because releaseResult walks pMatchCnt entries.
  m.pMatchCnt = m.nAlignLen = m.nRefLen = m.nHypLen = static_cast<int64_t>(n);
  // With two empty texts there are no steps: the pointers stay null, the counters stay zero, and
  // this is still a success.
  if (n == 0) {
    return true;
  }
  // The extra zeroed byte terminates the string of step letters.
  m.pAlignStr = static_cast<char*>(calloc(n + 1, 1));
  m.pDataAlign = static_cast<LVCSR_DATA_ALIGN*>(calloc(n, sizeof(LVCSR_DATA_ALIGN)));
  m.pRefResult = static_cast<LVCSR_DATA_VECTOR*>(calloc(n, sizeof(LVCSR_DATA_VECTOR)));
  m.pHypResult = static_cast<LVCSR_DATA_VECTOR*>(calloc(n, sizeof(LVCSR_DATA_VECTOR)));
  // The order matters: buildSide writes into the vector arrays, so it runs only once all of them
  // exist.
  if (m.pAlignStr == nullptr || m.pDataAlign == nullptr || m.pRefResult == nullptr ||
      m.pHypResult == nullptr || !buildSide(steps, true, &m.pRefStr, m.pRefResult) ||
      !buildSide(steps, false, &m.pHypStr, m.pHypResult)) {
    return false;
  }
  LVCSR_LSTM_SUMMARY& sum = r->pLstmSummary;
  for (size_t k = 0; k < n; ++k) {
    const char letter = letterOf(steps[k].type);
    m.pAlignStr[k] = letter;
    m.pDataAlign[k].cAlign = letter;
    switch (steps[k].type) {
      case INSERTION:
        ++sum.nInsert;
        break;
      case DELETION:
        ++sum.nDelete;
        break;
      case SUBSTITUTION:
        ++sum.nSubstitute;
        break;
      case NONE:
        ++sum.nMatch;
        break;
    }
  }
  return true;
}

// A rate in percent; 0 where the division gives no number (no reference tokens).
double rate(double part, double whole) {
  // 1 of 4 gives 25. With no reference tokens 0/0 is not a number and 2/0 is infinite, and both
  // become 0.
  const double v = part / whole * 100.0;
  return std::isfinite(v) ? v : 0.0;
}

// Works on a finished, partly built or already released record: free ignores null, and each
// pointer and count is reset afterwards.
void releaseResult(LVCSR_LSTM_RESULT* r) {
  r->pLstmSummary = LVCSR_LSTM_SUMMARY{};
  LVCSR_LSTM_MATCH& m = r->pLstmMatch;
  free(m.pAlignStr);
  m.pAlignStr = nullptr;
  m.nAlignLen = 0;
  free(m.pRefStr);
  m.pRefStr = nullptr;
  m.nRefLen = 0;
  free(m.pHypStr);
  m.pHypStr = nullptr;
  m.nHypLen = 0;
  // The step arrays go whenever they exist, also when the step count says there are none.
  for (int64_t k = 0; k < m.pMatchCnt; ++k) {
    // The count may be set while an array is missing, when an allocation in buildMatch failed, so
    // each array is tested before it is indexed.
    if (m.pRefResult != nullptr) {
      free(m.pRefResult[k].pTokenStr);
      m.pRefResult[k] = LVCSR_DATA_VECTOR{};
    }
    if (m.pHypResult != nullptr) {
      free(m.pHypResult[k].pTokenStr);
      m.pHypResult[k] = LVCSR_DATA_VECTOR{};
    }
  }
  free(m.pDataAlign);
  m.pDataAlign = nullptr;
  free(m.pRefResult);
  m.pRefResult = nullptr;
  free(m.pHypResult);
  m.pHypResult = nullptr;
  // Reset only now because the loop above needs it to find the token copies.
  m.pMatchCnt = 0;
}

}  // namespace

extern "C" {

LVCSR_RESULT ASR_SVC_LSTM(const LVCSR_DATA_LSTM* pDataLstm, LVCSR_LSTM_RESULT* pLstmResult) {
  if (pDataLstm == nullptr) {
    ASR_LOG_TRAC(-1, 'E', "[ ASR_SVC_LSTM ] : Failed(cINFO is NULL)");
    return LVCSR_FAIL;
  }
  if (pLstmResult == nullptr) {
    return LVCSR_FAIL;
  }
  // The result is built here and copied out only on success, so a failed call leaves the caller's
  // record untouched. It stands outside the try block so that the handler can release it.
  LVCSR_LSTM_RESULT got{};
  try {
    std::vector<std::string> ref;
    std::vector<std::string> hyp;
    if (!tokensOf(pDataLstm->pRefStr, *pDataLstm, &ref) ||
        !tokensOf(pDataLstm->pHypStr, *pDataLstm, &hyp)) {
      return LVCSR_FAIL;
    }
    std::vector<LVCSR_LSTM_EDIT> steps;
    const unsigned distance = asr::levenshtein_distance(ref, hyp, &steps);
    // Writes to standard output on each call that gets this far. The value is used only here; the
    // summary's distance is added up from the step counters.
    printf("Distance is %d:\n", static_cast<int>(distance));
    if (!buildMatch(steps, &got)) {
      releaseResult(&got);
      return LVCSR_FAIL;
    }
    LVCSR_LSTM_SUMMARY& sum = got.pLstmSummary;
    sum.nTotal = static_cast<int64_t>(ref.size());
    sum.nDistance = sum.nInsert + sum.nDelete + sum.nSubstitute;
    sum.dErrorRate = rate(static_cast<double>(sum.nDistance), static_cast<double>(sum.nTotal));
    // Insertions can push the distance above the reference length, which makes this rate negative:
    // 1 reference token and a distance of 2 give an error rate of 200 and a recognition rate of
    // -100.
    sum.dRecgRate =
        rate(static_cast<double>(sum.nTotal - sum.nDistance), static_cast<double>(sum.nTotal));
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes a return code here, so that exception does not leave the C
    // interface.
    releaseResult(&got);
    return LVCSR_FAIL;
  }
  *pLstmResult = got;
  // The caller now owns the buffers and gives them back through ASR_SVC_LSTM_FREE. An earlier
  // result in the same record must be released first, as the copy simply overwrites it.
  return LVCSR_SUCCESS;
}

// Both arguments are required: if either is null, nothing is released or reset.
LVCSR_RESULT ASR_SVC_LSTM_FREE(LVCSR_DATA_LSTM* pDataLstm, LVCSR_LSTM_RESULT* pDataLstmResult) {
  if (pDataLstm == nullptr || pDataLstmResult == nullptr) {
    return LVCSR_FAIL;
  }
  // The texts are the caller's: forgotten, not freed.
  pDataLstm->pRefStr = nullptr;
  pDataLstm->nRefLen = 0;
  pDataLstm->pHypStr = nullptr;
  pDataLstm->nHypLen = 0;
  releaseResult(pDataLstmResult);
  return LVCSR_SUCCESS;
}

}  // extern "C"
