/*
 * Turns the binary body of a server reply into the C result records. A parse function checks the
 * keyword, takes the payload behind it as a WireReader and reads it strictly in wire order, so no
 * read can be moved or left out. For recognition results, arrays and sub-records are attached to
 * the result before their contents are read, which lets parseRecognitionReply release a half-built
 * result. parseSpeakingRateReply instead fills a local record and hands it over only when
 * everything was read.
 */
#include "result_decode.h"

#include <cstdlib>
#include <cstring>

#include "asr_internal.h"
#include "frame_format.h"

namespace asr {

namespace {

// Smallest encoding of each entry, used to refuse counts the payload cannot hold.
constexpr size_t kWordEntryMin = 5 * 8;     // T, start, end, score, P
// The minimums leave out the texts, which may be empty. A count of 3 phonemes needs at least 72
// bytes.
constexpr size_t kPhonemeEntryMin = 3 * 8;  // length, duration, score
constexpr size_t kKeywordEntryMin = 5 * 8;  // token length, symbol length, start, end, score

template <typename T>
T* zeroedArray(int64_t count) {
  // Never a null pointer for an empty array: the record says "present but empty".
  const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
  // Zeroing matters on failure: entries not yet read then hold null pointers, not garbage, when
  // the record is released.
  return static_cast<T*>(calloc(n, sizeof(T)));
}

}  // namespace

// A text that is always present: `len` bytes copied and zero-terminated (empty for 0).
bool readText(WireReader& in, int64_t len, char** out) {
  const unsigned char* src = nullptr;
  // The sign is tested before the cast, which would turn -1 into a huge size. On failure *out
  // stays as it was.
  if (len < 0 || !in.bytes(static_cast<size_t>(len), &src)) {
    return false;
  }
  char* text = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
  if (text == nullptr) {
    return false;
  }
  if (len > 0) {
    memcpy(text, src, static_cast<size_t>(len));
  }
  text[len] = '\0';
  *out = text;
  return true;
}

// A length and a text that exists only for a positive length.
bool readOptionalText(WireReader& in, int64_t* len, char** text) {
  if (!in.i64(len)) {
    return false;
  }
  // A zero or negative length is accepted and stored, and *text is left untouched.
  return *len <= 0 || readText(in, *len, text);
}

// A length and a text that always exists.
bool readLengthAndText(WireReader& in, int64_t* len, char** text) {
  // Here a length of 0 still yields an allocated empty string, and a negative one fails the
  // decode.
  return in.i64(len) && readText(in, *len, text);
}

namespace {

bool decodePhonemes(WireReader& in, LVCSR_DATA_RESULT* entry) {
  int64_t count;
  if (!in.count(&count, kPhonemeEntryMin)) {
    return false;
  }
  entry->pResultPhoneme = zeroedArray<LVCSR_DATA_PHONEME>(count);
  if (entry->pResultPhoneme == nullptr) {
    return false;
  }
  entry->nResultPhCnt = count;
  for (int64_t i = 0; i < count; ++i) {
    LVCSR_DATA_PHONEME& ph = entry->pResultPhoneme[i];
    if (!readLengthAndText(in, &ph.nPhTokenLen, &ph.pPhToken) || !in.i64(&ph.nDuration) ||
        !in.f64(&ph.dScore)) {
      return false;
    }
  }
  return true;
}

bool decodeAddress(WireReader& in, LVCSR_RECOG_RESULT* result) {
  LVCSR_DATA_ADDR* addr = static_cast<LVCSR_DATA_ADDR*>(calloc(1, sizeof(LVCSR_DATA_ADDR)));
  if (addr == nullptr) {
    return false;
  }
  result->pResultADDR = addr;
  int64_t type;
  if (!in.i64(&type)) {
    return false;
  }
  setEnumBits(&addr->nCorrectType, static_cast<int32_t>(type));
  for (const TextField& f : addressTexts(addr)) {
    if (!readOptionalText(in, f.len, f.text)) {
      return false;
    }
  }
  return true;
}

bool decodeKeywords(WireReader& in, LVCSR_RECOG_RESULT* result) {
  int64_t count;
  if (!in.count(&count, kKeywordEntryMin)) {
    return false;
  }
  // The keyword array exists even for a count of 0.
  result->pResultKWD = zeroedArray<LVCSR_DATA_KWD>(count);
  if (result->pResultKWD == nullptr) {
    return false;
  }
  result->nKWDCount = count;
  for (int64_t i = 0; i < count; ++i) {
    LVCSR_DATA_KWD& k = result->pResultKWD[i];
    if (!readLengthAndText(in, &k.nTokenLen, &k.pTokenStr) ||
        !readLengthAndText(in, &k.nSymbolLen, &k.pSymbolStr) || !in.i64(&k.nStart) ||
        !in.i64(&k.nEnd) || !in.f64(&k.dScore)) {
      return false;
    }
  }
  return true;
}

bool decodeSmi(WireReader& in, LVCSR_RECOG_RESULT* result) {
  LVCSR_DATA_SMI* smi = static_cast<LVCSR_DATA_SMI*>(calloc(1, sizeof(LVCSR_DATA_SMI)));
  if (smi == nullptr) {
    return false;
  }
  result->pResultSMI = smi;
  return readOptionalText(in, &smi->nSmiLen, &smi->pSmiStr);
}

// The body is binary and need not be terminated, so the length is checked before a plain byte
// comparison at the fixed offset.
bool bodyHas(const char* body, size_t bodyLen, size_t offset, const char* word, size_t wordLen) {
  return body != nullptr && bodyLen >= offset + wordLen &&
         memcmp(body + offset, word, wordLen) == 0;
}

}  // namespace

bool resultPayload(const char* body, size_t bodyLen, const char* keyword, WireReader* payload) {
  const size_t keyLen = strlen(keyword);
  // An error reply carries its word in the keyword's place. The second test also refuses a null or
  // short body, so bodyLen - start below cannot wrap.
  if (bodyHas(body, bodyLen, frame::kResultKeywordOffset, frame::kAsrError,
              sizeof frame::kAsrError - 1) ||
      !bodyHas(body, bodyLen, frame::kResultKeywordOffset, keyword, keyLen)) {
    return false;
  }
  const size_t start = frame::kResultKeywordOffset + keyLen;
  *payload = WireReader(reinterpret_cast<const unsigned char*>(body) + start, bodyLen - start);
  return true;
}

// *out is assigned even when a read fails, so the record is then the caller's to release.
bool decodeSpeechSpan(WireReader& in, LVCSR_DATA_EPD** out) {
  *out = static_cast<LVCSR_DATA_EPD*>(calloc(1, sizeof(LVCSR_DATA_EPD)));
  return *out != nullptr && in.i64(&(*out)->nStart) && in.i64(&(*out)->nEnd);
}

// The rows follow the order of the texts on the wire, because decodeAddress reads them one after
// another; swapping two would put texts into the wrong fields. The pointers lead into *a and are
// valid only while it lives.
std::array<TextField, 13> addressTexts(LVCSR_DATA_ADDR* a) {
  LVCSR_DATA_SEP_ADDR* s = &a->pSepAddr;
  return {{
      {&a->nZipcodeLen, &a->pZipcodeStr},
      {&a->nMainAddressLen, &a->pMainAddressStr},
      {&a->nAuxAddressLen, &a->pAuxAddressStr},
      {&a->nAdditionalSpeechLen, &a->pAdditionalSpeechStr},
      {&s->nSidoLen, &s->pSidoStr},
      {&s->nSigunguMainLen, &s->pSigunguMainStr},
      {&s->nSigunguSubLen, &s->pSigunguSubStr},
      {&s->nDongLen, &s->pDongStr},
      {&s->nLiLen, &s->pLiStr},
      {&s->nJibunLen, &s->pJibunStr},
      {&s->nRoadNameLen, &s->pRoadNameStr},
      {&s->nBldgNoLen, &s->pBldgNoStr},
      {&s->nPoiNameLen, &s->pPoiNameStr},
  }};
}

bool decodeWordEntries(WireReader& in, int64_t* countField, LVCSR_DATA_RESULT** arrayField) {
  int64_t count;
  if (!in.count(&count, kWordEntryMin)) {
    return false;
  }
  // An empty list leaves both fields as they were, unlike the keyword list, which gets an array
  // even for 0.
  if (count == 0) {
    return true;
  }
  LVCSR_DATA_RESULT* entries = zeroedArray<LVCSR_DATA_RESULT>(count);
  if (entries == nullptr) {
    return false;
  }
  *arrayField = entries;
  *countField = count;
  for (int64_t i = 0; i < count; ++i) {
    LVCSR_DATA_RESULT& e = entries[i];
    if (!readLengthAndText(in, &e.nTokenLen, &e.pTokenStr) || !in.i64(&e.nStart) ||
        !in.i64(&e.nEnd) || !in.f64(&e.dScore) || !decodePhonemes(in, &e)) {
      return false;
    }
  }
  return true;
}

// Expects a zeroed record, since empty parts are passed over without writing their pointers.
bool decodeRecognition(WireReader& in, LVCSR_RECOG_RESULT* result) {
  if (!readOptionalText(in, &result->nResultLen, &result->pResult) ||
      !in.f64(&result->dConfidScore) ||
      !decodeWordEntries(in, &result->nCount, &result->pDataResult) ||
      !decodeWordEntries(in, &result->nSentCount, &result->pDataSentResult)) {
    return false;
  }
  if (!decodeSpeechSpan(in, &result->pResultEPD)) {
    return false;
  }
  // Only the value 1 announces an address block; any other is stored and no address is read. The
  // SMI flag below works the same way.
  if (!in.i64(&result->nAddrUsed) || (result->nAddrUsed == 1 && !decodeAddress(in, result))) {
    return false;
  }
  if (!decodeKeywords(in, result)) {
    return false;
  }
  return in.i64(&result->nSMIUsed) && (result->nSMIUsed != 1 || decodeSmi(in, result));
}

// A wrong keyword leaves result untouched, while a failed decode leaves it all zero, so that no
// pointer to released memory stays behind.
LVCSR_RESULT parseRecognitionReply(const char* body, size_t bodyLen, LVCSR_RECOG_RESULT* result) {
  WireReader payload(nullptr, 0);
  if (!resultPayload(body, bodyLen, frame::kResultInfo, &payload)) {
    return LVCSR_FAIL;
  }
  if (!decodeRecognition(payload, result)) {
    ASR_SVC_RECG_PROC_FREE(result);
    memset(result, 0, sizeof *result);
    return LVCSR_FAIL;
  }
  return LVCSR_SUCCESS;
}

LVCSR_RESULT parseSpeakingRateReply(const char* body, size_t bodyLen, LVCSR_RECOG_ADD_INFO* info) {
  WireReader in(nullptr, 0);
  if (!resultPayload(body, bodyLen, frame::kResultInfo, &in)) {
    return LVCSR_FAIL;
  }
  LVCSR_RECOG_ADD_INFO got{};
  // The chain stops at the first failed read. With both counts 0 the payload is seven 8-byte
  // items, 56 bytes.
  bool ok = in.i64(&got.nCharacterSum) && in.i64(&got.nEpsTime) && in.i64(&got.nNoiseTime) &&
            in.i64(&got.nTotalTime) && in.f64(&got.dCharacterTotPerSec) &&
            in.count(&got.nCount, sizeof(int64_t));
  if (ok && got.nCount > 0) {
    got.pDataWaveForm = zeroedArray<LVCSR_DATA_WAVE_FORM>(got.nCount);
    ok = got.pDataWaveForm != nullptr;
    for (int64_t i = 0; ok && i < got.nCount; ++i) {
      ok = in.i64(&got.pDataWaveForm[i].nWaveFormSize);
    }
  }
  // The second list starts where the first ends, so its count is read only after all wave-form
  // sizes. Entries take 16 bytes each: a count of 4 needs 64.
  ok = ok && in.count(&got.nCharCount, 2 * sizeof(int64_t));
  if (ok && got.nCharCount > 0) {
    got.pDataCharInfo = zeroedArray<LVCSR_DATA_CHAR_INFO>(got.nCharCount);
    ok = got.pDataCharInfo != nullptr;
    for (int64_t i = 0; ok && i < got.nCharCount; ++i) {
      ok = in.i64(&got.pDataCharInfo[i].nCharacterSecSum) &&
           in.f64(&got.pDataCharInfo[i].dCharacterPerSec);
    }
  }
  if (!ok) {
    // free accepts null, so this covers a failure at any stage; info has not been written yet and
    // keeps its old contents.
    free(got.pDataWaveForm);
    free(got.pDataCharInfo);
    return LVCSR_FAIL;
  }
  info->nCharacterSum = got.nCharacterSum;
  info->nEpsTime = got.nEpsTime;
  info->nNoiseTime = got.nNoiseTime;
  info->nTotalTime = got.nTotalTime;
  info->dCharacterTotPerSec = got.dCharacterTotPerSec;
  info->nCount = got.nCount;
  // A filled array now belongs to info. For a count of 0 the pointer in info is not written, so
  // the count decides whether it may be used.
  if (got.nCount > 0) {
    info->pDataWaveForm = got.pDataWaveForm;
  }
  info->nCharCount = got.nCharCount;
  if (got.nCharCount > 0) {
    info->pDataCharInfo = got.pDataCharInfo;
  }
  return LVCSR_SUCCESS;
}

}  // namespace asr
