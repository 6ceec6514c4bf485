// Releasing what the server queries allocated.
#include <cstdlib>

#include "asrclient.h"

extern "C" {

// Clearing the pointer makes a repeated release harmless. The counts keep their values, so they no
// longer describe a list afterwards.
LVCSR_RESULT ASR_SVC_CHANNEL_FREE(LVCSR_DATA_CHANNEL* pDataChannel) {
  if (pDataChannel == nullptr) {
    return LVCSR_FAIL;
  }
  free(pDataChannel->pChannelInfo);
  pDataChannel->pChannelInfo = nullptr;
  return LVCSR_SUCCESS;
}

// Works from the inside out: names, keyword sets, then the model array. decodeModels also calls it
// for half-read records, so any pointer may still be null.
LVCSR_RESULT ASR_SVC_MODEL_FREE(LVCSR_DATA_MODEL* pDataModel) {
  if (pDataModel == nullptr) {
    return LVCSR_FAIL;
  }
  if (pDataModel->pModelInfo != nullptr) {
    // A negative count, which the decoder can store, runs no rounds.
    for (int64_t m = 0; m < pDataModel->nModelCnt; ++m) {
      LVCSR_MODEL_LIST& model = pDataModel->pModelInfo[m];
      model.nModelID = 0;
      model.nModelNameLen = 0;
      free(model.pModelName);
      model.pModelName = nullptr;
      if (model.pKwdInfo != nullptr) {
        for (int64_t k = 0; k < model.nKwdCnt; ++k) {
          free(model.pKwdInfo[k].pKwdName);
          model.pKwdInfo[k].pKwdName = nullptr;
          model.pKwdInfo[k].nKwdNameLen = 0;
        }
        free(model.pKwdInfo);
        model.pKwdInfo = nullptr;
      }
      model.nKwdCnt = 0;
      model.nSamplingRate = 0;
      model.fAcousticScale = 0;
    }
  }
  pDataModel->nModelCnt = 0;
  free(pDataModel->pModelInfo);
  pDataModel->pModelInfo = nullptr;
  return LVCSR_SUCCESS;
}

// Both queries fill their record through decodeModels, so one release serves both.
LVCSR_RESULT ASR_SVC_RECG_LIST_VIEW_FREE(LVCSR_DATA_MODEL* pDataModel) {
  return ASR_SVC_MODEL_FREE(pDataModel);
}

// The date range is optional and merely zeroed, as it owns no memory.
LVCSR_RESULT ASR_SVC_STAT_FREE(LVCSR_DATA_DATETERM* pDataTerm, LVCSR_DATA_STATDATE* pDataStatDate) {
  if (pDataStatDate == nullptr) {
    return LVCSR_FAIL;
  }
  if (pDataTerm != nullptr) {
    pDataTerm->nStartDate = 0;
    pDataTerm->nEndDate = 0;
  }
  free(pDataStatDate->pStatDateInfo);
  pDataStatDate->pStatDateInfo = nullptr;
  return LVCSR_SUCCESS;
}

}  // extern "C"
