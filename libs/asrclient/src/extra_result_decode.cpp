/*
 * Decodes the three extra kinds of result reply into C records that the caller later releases.
 * Each public parser hands its keyword, decoder and release function to parse, which locates the
 * payload and runs the decoder over it. The decoders read strictly in wire order, since each field
 * starts where the last one ended.
 */
#include "extra_result_decode.h"

#include <cstdlib>

#include "frame_format.h"
#include "result_decode.h"

namespace asr {

namespace {

// An alternative without text or words still takes these 24 bytes, so this is the least each
// counted element must occupy.
constexpr size_t kAlternativeMin = 3 * 8;  // R, confidence, W

bool decodeNbest(WireReader& in, LVCSR_RECOG_NBEST_RESULT* r) {
  int64_t count;
  if (!in.count(&count, kAlternativeMin)) {
    return false;
  }
  if (count > 0) {
    r->pDataNbestResult = static_cast<LVCSR_DATA_NBEST_RESULT*>(
        calloc(static_cast<size_t>(count), sizeof(LVCSR_DATA_NBEST_RESULT)));
    if (r->pDataNbestResult == nullptr) {
      return false;
    }
    // Set once the array exists. Its elements are zeroed, so if decoding stops at the second of
    // three, the release function can still walk all three.
    r->nCount = count;
  }
  for (int64_t i = 0; i < count; ++i) {
    LVCSR_DATA_NBEST_RESULT& alt = r->pDataNbestResult[i];
    if (!readLengthAndText(in, &alt.nResultLen, &alt.pResult) || !in.f64(&alt.dConfidScore) ||
        !decodeWordEntries(in, &alt.nCount, &alt.pDataResult)) {
      return false;
    }
  }
  return decodeSpeechSpan(in, &r->pResultEPD);
}

bool decodePhonics(WireReader& in, LVCSR_RECOG_PHONICS_RESULT* r) {
  return readOptionalText(in, &r->nResultLen, &r->pResult) &&
         readOptionalText(in, &r->nJsonLen, &r->pJson) && in.f64(&r->dConfidScore) &&
         decodeWordEntries(in, &r->nDataCnt, &r->pDataResult) &&
         decodeSpeechSpan(in, &r->pResultEPD);
}

bool decodeMid(WireReader& in, LVCSR_RECOG_MID_RESULT* r) {
  // The 4-byte flag is followed directly by the 8-byte word count.
  return readOptionalText(in, &r->nResultLen, &r->pResult) && in.i32(&r->bEngineDetectionFlag) &&
         decodeWordEntries(in, &r->nCount, &r->pDataResult);
}

template <typename Record>
LVCSR_RESULT parse(const char* body, size_t bodyLen, const char* keyword, Record* out,
                   bool (*decode)(WireReader&, Record*), LVCSR_RESULT (*release)(Record*)) {
  WireReader payload(nullptr, 0);
  if (!resultPayload(body, bodyLen, keyword, &payload)) {
    return LVCSR_FAIL;
  }
  Record got{};
  if (!decode(payload, &got)) {
    // Frees what was decoded before the failure. This works on a half-filled record because got
    // starts zeroed.
    release(&got);
    return LVCSR_FAIL;
  }
  *out = got;
  return LVCSR_SUCCESS;
}

}  // namespace

LVCSR_RESULT parseNbestReply(const char* body, size_t bodyLen, LVCSR_RECOG_NBEST_RESULT* out) {
  return parse(body, bodyLen, frame::kResultInfo, out, decodeNbest, ASR_SVC_RECG_NBEST_PROC_FREE);
}

LVCSR_RESULT parsePhonicsReply(const char* body, size_t bodyLen, const char* keyword,
                               LVCSR_RECOG_PHONICS_RESULT* out) {
  return parse(body, bodyLen, keyword, out, decodePhonics, ASR_SVC_RECG_PHONICS_PROC_FREE);
}

LVCSR_RESULT parseMidReply(const char* body, size_t bodyLen, LVCSR_RECOG_MID_RESULT* out) {
  return parse(body, bodyLen, frame::kResultMidInfo, out, decodeMid, ASR_SVC_RECG_MID_PROC_FREE);
}

}  // namespace asr
