// Feeds arbitrary reply bodies to the result decoders of asrclient, and arbitrary request frames
// to the simulator's parser. The first byte picks the decoder; the rest is the input.
// Each decoder must refuse or accept without reading past the input, and whatever it leaves in
// the record must release cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "asrclient.h"
#include "lvcsrsim/frame.h"
#include "result_decode.h"

#include "../common/exact_copy.h"

namespace {

void recognition(const char* body, size_t size) {
  LVCSR_RECOG_RESULT r{};
  const LVCSR_RESULT rc = asr::parseRecognitionReply(body, size, &r);
  if (rc == LVCSR_SUCCESS) {
    // Touch what the record claims to hold, so that an inconsistent count shows up.
    for (int64_t i = 0; i < r.nCount; ++i) {
      volatile size_t n = strlen(r.pDataResult[i].pTokenStr);
      (void)n;
      for (int64_t j = 0; j < r.pDataResult[i].nResultPhCnt; ++j) {
        n = strlen(r.pDataResult[i].pResultPhoneme[j].pPhToken);
      }
    }
    for (int64_t i = 0; i < r.nKWDCount; ++i) {
      volatile size_t n = strlen(r.pResultKWD[i].pTokenStr) + strlen(r.pResultKWD[i].pSymbolStr);
      (void)n;
    }
    if (r.pResultEPD == nullptr || r.pResultKWD == nullptr) {
      abort();
    }
  }
  if (ASR_SVC_RECG_PROC_FREE(&r) != LVCSR_SUCCESS || r.pDataResult != nullptr ||
      r.pResultKWD != nullptr || r.pResultADDR != nullptr || r.pResultSMI != nullptr ||
      r.pResultEPD != nullptr) {
    abort();
  }
}

void speakingRate(const char* body, size_t size) {
  LVCSR_RECOG_ADD_INFO info{};
  if (asr::parseSpeakingRateReply(body, size, &info) == LVCSR_SUCCESS) {
    // Read every value the record claims to hold. The sum wraps (unsigned): the values are the
    // server's, any size, and only their reading is under test.
    uint64_t sum = 0;
    for (int64_t i = 0; i < info.nCount; ++i) {
      sum += static_cast<uint64_t>(info.pDataWaveForm[i].nWaveFormSize);
    }
    for (int64_t i = 0; i < info.nCharCount; ++i) {
      sum += static_cast<uint64_t>(info.pDataCharInfo[i].nCharacterSecSum);
    }
    volatile uint64_t keep = sum;
    (void)keep;
  }
  ASR_SVC_RECG_ADD_INFO_FREE(nullptr, &info);
}

void simulatorRequest(const char* data, size_t size) {
  const std::string_view all(data, size);
  const std::string_view head =
      all.substr(0, size < lvcsrsim::kHeadSize ? size : lvcsrsim::kHeadSize);
  lvcsrsim::parseHeadLength(head);
  lvcsrsim::parseRequest(head, all.substr(head.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const fuzzing::ExactCopy input(data + 1, size - 1);
  char* body = input.data();
  const size_t n = input.size();
  switch (data[0] % 3) {
    case 0:
      recognition(body, n);
      break;
    case 1:
      speakingRate(body, n);
      break;
    default:
      simulatorRequest(body, n);
      break;
  }
  return 0;
}
