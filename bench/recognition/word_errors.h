// Word errors of a hypothesis against its reference, counted the usual way (substitutions,
// deletions and insertions over the reference's words) with asrclient's alignment: the one
// scoring of bench_recognition and bench_e2e.
#pragma once

#include <cstdint>
#include <string>

#include "asrclient.h"

namespace recognition {

struct Errors {
  int64_t words = 0, sub = 0, del = 0, ins = 0;
  double Rate() const { return words ? 100.0 * double(sub + del + ins) / double(words) : 0; }
};

// Adds the errors of `hyp` against `ref` to `e`.
inline void Score(const std::string& ref, const std::string& hyp, Errors& e) {
  LVCSR_DATA_LSTM in{};
  in.pRefStr = ref.c_str();
  in.nRefLen = static_cast<int64_t>(ref.size());
  in.pHypStr = hyp.c_str();
  in.nHypLen = static_cast<int64_t>(hyp.size());
  in.nCharSet = CHAR_SET_UTF8;
  in.bWordUsed = WORD_USED_ON;
  LVCSR_LSTM_RESULT out{};
  if (ASR_SVC_LSTM(&in, &out) != LVCSR_SUCCESS) return;
  e.words += out.pLstmSummary.nTotal;
  e.sub += out.pLstmSummary.nSubstitute;
  e.del += out.pLstmSummary.nDelete;
  e.ins += out.pLstmSummary.nInsert;
  ASR_SVC_LSTM_FREE(&in, &out);
}

}  // namespace recognition
