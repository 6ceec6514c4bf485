// Decoding the N-best, phonics and mid result payloads (word entries as in the recognition
// result).
//
//   N-best   A, A x (R, R text bytes, confidence, W, W word entries), speech start, speech end
//   phonics  R, R text bytes (R > 0), J, J JSON bytes (J > 0), confidence, W, W word entries,
//            speech start, speech end        (behind "ASR_RESULT_INFO:" or "ASR_RESULT_DET_INFO:")
//   mid      R, R text bytes (R > 0), engine detection flag (4 bytes), W, W word entries
//            (behind "ASR_RESULT_MID_INFO:")
//
// Each parser decodes into a fresh record and hands it over whole: a refused, unknown, short or
// impossible reply gives LVCSR_FAIL and leaves *out as it was.
#pragma once

#include <cstddef>

#include "asrclient.h"

namespace asr {

LVCSR_RESULT parseNbestReply(const char* body, size_t bodyLen, LVCSR_RECOG_NBEST_RESULT* out);
LVCSR_RESULT parsePhonicsReply(const char* body, size_t bodyLen, const char* keyword,
                               LVCSR_RECOG_PHONICS_RESULT* out);
LVCSR_RESULT parseMidReply(const char* body, size_t bodyLen, LVCSR_RECOG_MID_RESULT* out);

}  // namespace asr
