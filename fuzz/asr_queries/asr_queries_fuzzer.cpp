// Feeds arbitrary reply bodies to the query and extra-result decoders of asrclient, and arbitrary
// texts to the transcript alignment. The first byte picks the target; the rest is the input.
// A decoder must refuse or accept without reading past the input, whatever it leaves must
// release cleanly, and the alignment's counts must add up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asrclient.h"
#include "extra_result_decode.h"
#include "query_decode.h"

#include "../common/exact_copy.h"

namespace {

// Each input goes to one of three groups: query decoders, extra-result parsers or the alignment.
// The decoders may refuse an input, but once they accept it, every array they report is walked up
// to its own count, so a count or pointer that doesn't match the data gets touched. Release calls
// follow on both outcomes for records that have one. The alignment is stricter: it must succeed on
// every input, and abort marks a broken rule. Volatile locals keep the compiler from dropping
// reads whose results are unused.
void touchWords(const LVCSR_DATA_RESULT* words, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    volatile size_t n = strlen(words[i].pTokenStr);
    (void)n;
  }
}

// A body without a valid query record ends here, before any result struct exists, so there is
// nothing to release.
void queries(const char* body, size_t size, uint8_t which) {
  asr::WireReader record(nullptr, 0);
  if (!asr::queryRecord(body, size, &record)) {
    return;
  }
  switch (which % 4) {
    case 0: {
      LVCSR_DATA_CHANNEL c{};
      if (asr::decodeChannels(record, &c)) {
        for (int64_t i = 0; i < c.nChannelCnt; ++i) {
          volatile int64_t id = c.pChannelInfo[i].nChannelID;
          (void)id;
        }
      }
      // Called after a refusal too, since a decoder may have stopped halfway; the struct was
      // zeroed, so fields it never reached are still null or 0.
      ASR_SVC_CHANNEL_FREE(&c);
      break;
    }
    case 1: {
      LVCSR_DATA_MODEL m{};
      if (asr::decodeModels(record, &m)) {
        for (int64_t i = 0; i < m.nModelCnt; ++i) {
          volatile size_t n = strlen(m.pModelInfo[i].pModelName);
          for (int64_t k = 0; k < m.pModelInfo[i].nKwdCnt; ++k) {
            n = strlen(m.pModelInfo[i].pKwdInfo[k].pKwdName);
          }
          (void)n;
        }
      }
      // Releasing must report success and also clear the pointer, whether or not decoding
      // succeeded.
      if (ASR_SVC_MODEL_FREE(&m) != LVCSR_SUCCESS || m.pModelInfo != nullptr) {
        abort();
      }
      break;
    }
    case 2: {
      LVCSR_DATA_STATDATE s{};
      if (asr::decodeStatistics(record, &s)) {
        for (int64_t i = 0; i < s.nStatDateCnt; ++i) {
          volatile uint64_t b = s.pStatDateInfo[i].nTotalBytes;
          (void)b;
        }
      }
      ASR_SVC_STAT_FREE(nullptr, &s);
      break;
    }
    // Neither struct has a release call here and both results are ignored; the two decoders run on
    // the same record just to exercise their reads.
    default: {
      LVCSR_DATA_RESOURCE r{};
      LVCSR_DATA_SERVERTIMEOUT t{};
      asr::decodeResource(record, &r);
      asr::decodeServerTimeout(record, &t);
      break;
    }
  }
}

void extraResults(const char* body, size_t size, uint8_t which) {
  switch (which % 3) {
    case 0: {
      LVCSR_RECOG_NBEST_RESULT r{};
      if (asr::parseNbestReply(body, size, &r) == LVCSR_SUCCESS) {
        for (int64_t i = 0; i < r.nCount; ++i) {
          volatile size_t n = strlen(r.pDataNbestResult[i].pResult);
          (void)n;
          touchWords(r.pDataNbestResult[i].pDataResult, r.pDataNbestResult[i].nCount);
        }
      }
      // Stands outside the success branch so that a reply rejected partway is released as well.
      ASR_SVC_RECG_NBEST_PROC_FREE(&r);
      break;
    }
    case 1: {
      LVCSR_RECOG_PHONICS_RESULT r{};
      if (asr::parsePhonicsReply(body, size, "ASR_RESULT_INFO:", &r) == LVCSR_SUCCESS) {
        touchWords(r.pDataResult, r.nDataCnt);
      }
      ASR_SVC_RECG_PHONICS_PROC_FREE(&r);
      break;
    }
    default: {
      LVCSR_RECOG_MID_RESULT r{};
      if (asr::parseMidReply(body, size, &r) == LVCSR_SUCCESS) {
        touchWords(r.pDataResult, r.nCount);
      }
      ASR_SVC_RECG_MID_PROC_FREE(&r);
      break;
    }
  }
}

// Two texts separated by the first zero byte; at most 2,000 bytes each keeps a run fast.
void alignment(const char* data, size_t size, uint8_t which) {
  const std::string all(data, size);
  const size_t cut = all.find('\0');
  // Without a zero byte, cut is npos and the minimum falls to 2000, so the text's first 2,000
  // bytes become the reference.
  const std::string ref = all.substr(0, std::min<size_t>(cut, 2000));
  // The npos test is needed because npos + 1 wraps to 0, which would reuse the reference as the
  // hypothesis. A zero in last place gives an empty hypothesis.
  const std::string hyp = cut == std::string::npos ? "" : all.substr(cut + 1, 2000);
  // Two independent bits of which choose the character set and the word mode, so all four
  // combinations are reached.
  LVCSR_DATA_LSTM in{0,
                     ref.c_str(),
                     0,
                     hyp.c_str(),
                     (which & 1) ? CHAR_SET_UTF8 : CHAR_SET_EUCKR,
                     (which & 2) ? WORD_USED_ON : WORD_USED_OFF};
  LVCSR_LSTM_RESULT r{};
  if (ASR_SVC_LSTM(&in, &r) != LVCSR_SUCCESS) {
    abort();
  }
  const LVCSR_LSTM_SUMMARY& s = r.pLstmSummary;
  // Insertions count as alignment positions but not towards nTotal. With 1 insertion, 2 deletions,
  // 3 substitutions and 4 matches, pMatchCnt must be 10, nTotal 9 and the alignment string 10
  // characters long. The string is read only when there is at least one position.
  if (s.nInsert + s.nDelete + s.nSubstitute + s.nMatch != r.pLstmMatch.pMatchCnt ||
      s.nDelete + s.nSubstitute + s.nMatch != s.nTotal ||
      (r.pLstmMatch.pMatchCnt > 0 &&
       strlen(r.pLstmMatch.pAlignStr) != static_cast<size_t>(r.pLstmMatch.pMatchCnt))) {
    abort();
  }
  ASR_SVC_LSTM_FREE(&in, &r);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The alignment prints its distance on standard output; keep the fuzzer's output readable.
  return freopen("/dev/null", "w", stdout) == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const fuzzing::ExactCopy input(data + 1, size - 1);
  char* body = input.data();
  const size_t n = input.size();
  // The group comes from the whole byte modulo 3 and the variant from its upper six bits. Byte 9
  // gives group 0 and which 2, the statistics decoder. Four consecutive bytes share each which, so
  // every variant can be reached in every group.
  const uint8_t which = data[0] >> 2;
  switch (data[0] % 3) {
    case 0:
      queries(body, n, which);
      break;
    case 1:
      extraResults(body, n, which);
      break;
    default:
      alignment(body, n, which);
      break;
  }
  return 0;
}
