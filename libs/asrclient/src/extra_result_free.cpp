// Releasing the N-best, phonics and mid results.
#include <cstdlib>

#include "asrclient.h"
#include "result_decode.h"

namespace {

// Takes the addresses so that pointer and length are cleared together. A second call then frees a
// null pointer, which does nothing.
void freeText(char** text, int64_t* len) {
  free(*text);
  *text = nullptr;
  *len = 0;
}

// Word entries and their array; the array goes also when the count says there is none.
void releaseWords(int64_t* count, LVCSR_DATA_RESULT** words) {
  // The entries go before their array, because they are reached through it.
  asr::releaseWordEntries(count, words);
  free(*words);
  *words = nullptr;
  *count = 0;
}

}  // namespace

extern "C" {

// Works from the inside out: the text and words of each alternative, then the array that holds
// them. The record itself stays with the caller, emptied, so releasing it twice is harmless.
LVCSR_RESULT ASR_SVC_RECG_NBEST_PROC_FREE(LVCSR_RECOG_NBEST_RESULT* pRecgNbestResult) {
  if (pRecgNbestResult == nullptr) {
    return LVCSR_FAIL;
  }
  LVCSR_RECOG_NBEST_RESULT* r = pRecgNbestResult;
  // Guards against a count that stands without an array.
  if (r->pDataNbestResult != nullptr) {
    for (int64_t i = 0; i < r->nCount; ++i) {
      LVCSR_DATA_NBEST_RESULT& alt = r->pDataNbestResult[i];
      freeText(&alt.pResult, &alt.nResultLen);
      releaseWords(&alt.nCount, &alt.pDataResult);
      alt.dConfidScore = 0;
    }
  }
  r->nCount = 0;
  free(r->pDataNbestResult);
  r->pDataNbestResult = nullptr;
  free(r->pResultEPD);
  r->pResultEPD = nullptr;
  return LVCSR_SUCCESS;
}

LVCSR_RESULT ASR_SVC_RECG_PHONICS_PROC_FREE(LVCSR_RECOG_PHONICS_RESULT* pRecgPhonicsResult) {
  if (pRecgPhonicsResult == nullptr) {
    return LVCSR_FAIL;
  }
  LVCSR_RECOG_PHONICS_RESULT* r = pRecgPhonicsResult;
  freeText(&r->pResult, &r->nResultLen);
  freeText(&r->pJson, &r->nJsonLen);
  releaseWords(&r->nDataCnt, &r->pDataResult);
  free(r->pResultEPD);
  r->pResultEPD = nullptr;
  return LVCSR_SUCCESS;
}

LVCSR_RESULT ASR_SVC_RECG_MID_PROC_FREE(LVCSR_RECOG_MID_RESULT* pRecgMidResult) {
  if (pRecgMidResult == nullptr) {
    return LVCSR_FAIL;
  }
  freeText(&pRecgMidResult->pResult, &pRecgMidResult->nResultLen);
  releaseWords(&pRecgMidResult->nCount, &pRecgMidResult->pDataResult);
  return LVCSR_SUCCESS;
}

// Releases the phonics text together with the mid result. A null pRecgMidResult fails before
// anything is freed, so the text then still belongs to the caller. A null pDataPhonics is allowed
// and just skips the text.
LVCSR_RESULT ASR_SVC_RECG_SET_PHONICS_PROC_FREE(LVCSR_DATA_PHONICS* pDataPhonics,
                                                LVCSR_RECOG_MID_RESULT* pRecgMidResult) {
  if (pRecgMidResult == nullptr) {
    return LVCSR_FAIL;
  }
  if (pDataPhonics != nullptr) {
    // The text was handed over with the request; it came from malloc().
    free(const_cast<char*>(pDataPhonics->pPhonicsStr));
    // Cleared so that a repeated call does not free the text twice; the structure itself is not
    // freed.
    pDataPhonics->pPhonicsStr = nullptr;
    pDataPhonics->nPhonicsLen = 0;
  }
  return ASR_SVC_RECG_MID_PROC_FREE(pRecgMidResult);
}

}  // extern "C"
