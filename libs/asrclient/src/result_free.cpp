// Releasing what the result fetchers and the speaking-rate request allocated.
#include <cstdlib>

#include "asr_internal.h"
#include "result_decode.h"

namespace {

// free accepts null, so a text that was absent needs no test here, and resetting the pointer turns
// a second release into a no-op.
void freeText(char** text) {
  free(*text);
  *text = nullptr;
}

}  // namespace

namespace asr {

void releaseWordEntries(int64_t* count, LVCSR_DATA_RESULT** entries) {
  // The array pointer is not touched on this path, so a count and its array must agree: an array
  // may only be stored together with a positive count.
  if (*count <= 0) {
    return;
  }
  for (int64_t i = 0; i < *count; ++i) {
    LVCSR_DATA_RESULT& e = (*entries)[i];
    freeText(&e.pTokenStr);
    e.nTokenLen = 0;
    e.nStart = 0;
    e.nEnd = 0;
    e.dScore = 0;
    // The test is on the pointer and not on the count, because a word without phonemes can still
    // own an array, decoded with a count of 0.
    if (e.pResultPhoneme != nullptr) {
      for (int64_t j = 0; j < e.nResultPhCnt; ++j) {
        LVCSR_DATA_PHONEME& ph = e.pResultPhoneme[j];
        freeText(&ph.pPhToken);
        ph.nPhTokenLen = 0;
        ph.nDuration = 0;
        ph.dScore = 0;
      }
      free(e.pResultPhoneme);
      e.pResultPhoneme = nullptr;
      e.nResultPhCnt = 0;
    }
  }
  free(*entries);
  *entries = nullptr;
  *count = 0;
}

}  // namespace asr

extern "C" {

LVCSR_RESULT ASR_SVC_RECG_PROC_FREE(LVCSR_RECOG_RESULT* pRecgResult) {
  if (pRecgResult == nullptr) {
    return LVCSR_FAIL;
  }
  LVCSR_RECOG_RESULT* r = pRecgResult;
  freeText(&r->pResult);
  r->nResultLen = 0;
  r->dConfidScore = 0;
  asr::releaseWordEntries(&r->nCount, &r->pDataResult);
  asr::releaseWordEntries(&r->nSentCount, &r->pDataSentResult);
  free(r->pResultEPD);
  r->pResultEPD = nullptr;
  // A flag other than 1, such as 2, comes without an address record; it is still reset so that the
  // record ends up cleared.
  if (r->nAddrUsed != 0) {
    if (r->pResultADDR != nullptr) {
      // The pairs point into the address record itself, so its texts are released and nulled
      // through them before the record goes.
      for (const asr::TextField& f : asr::addressTexts(r->pResultADDR)) {
        freeText(f.text);
      }
      free(r->pResultADDR);
      r->pResultADDR = nullptr;
    }
    r->nAddrUsed = 0;
  }
  // Tested by pointer as well, since an empty keyword list is decoded as a present array with a
  // count of 0.
  if (r->pResultKWD != nullptr) {
    for (int64_t i = 0; i < r->nKWDCount; ++i) {
      freeText(&r->pResultKWD[i].pTokenStr);
      freeText(&r->pResultKWD[i].pSymbolStr);
    }
    free(r->pResultKWD);
    r->pResultKWD = nullptr;
    r->nKWDCount = 0;
  }
  if (r->nSMIUsed != 0) {
    if (r->pResultSMI != nullptr) {
      freeText(&r->pResultSMI->pSmiStr);
      r->pResultSMI->nSmiLen = 0;
      free(r->pResultSMI);
      r->pResultSMI = nullptr;
    }
    r->nSMIUsed = 0;
  }
  return LVCSR_SUCCESS;
}

LVCSR_RESULT ASR_SVC_RECG_ADD_INFO_FREE(LVCSR_DATA_CHAR_TIME* pCharTime,
                                        LVCSR_RECOG_ADD_INFO* pRecgAddInfo) {
  if (pRecgAddInfo == nullptr) {
    return LVCSR_FAIL;
  }
  // The interval record is optional and belongs to the caller; it is only reset, not freed.
  if (pCharTime != nullptr) {
    pCharTime->nCharSec = 0;
  }
  LVCSR_RECOG_ADD_INFO* r = pRecgAddInfo;
  r->nCharacterSum = 0;
  r->nEpsTime = 0;
  r->nNoiseTime = 0;
  r->nTotalTime = 0;
  r->dCharacterTotPerSec = 0;
  if (r->pDataWaveForm != nullptr) {
    for (int64_t i = 0; i < r->nCount; ++i) {
      r->pDataWaveForm[i].nWaveFormSize = 0;
    }
    free(r->pDataWaveForm);
    r->pDataWaveForm = nullptr;
  }
  r->nCount = 0;
  if (r->pDataCharInfo != nullptr) {
    for (int64_t i = 0; i < r->nCharCount; ++i) {
      r->pDataCharInfo[i] = LVCSR_DATA_CHAR_INFO{};
    }
    free(r->pDataCharInfo);
    r->pDataCharInfo = nullptr;
  }
  r->nCharCount = 0;
  return LVCSR_SUCCESS;
}

void dataFree(void* cDATA) { free(cDATA); }

void dataFreeStruct(LVCSR_DATA_RESULT** cDATA) {
  // Frees the array alone and does not follow the token or phoneme pointers inside it; entries
  // that own texts go through releaseWordEntries.
  if (cDATA != nullptr && *cDATA != nullptr) {
    free(*cDATA);
    *cDATA = nullptr;
  }
}

}  // extern "C"
