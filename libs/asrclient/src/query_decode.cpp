/*
 * Turns the binary records of server replies into the structs of the public interface. queryRecord
 * finds where a record starts, and one decoder per query then reads the fields strictly in wire
 * order, so the order of the reads is the format. The decoders take the reader by value, while the
 * helpers for names and keyword sets take it by reference because they must move the shared
 * position on. Counts are compared with the bytes left before memory is allocated for them. Lists
 * and names are heap blocks that pass to the caller and are released by the matching free
 * function.
 */
#include "query_decode.h"

#include <cstdlib>
#include <cstring>

#include "asr_internal.h"
#include "frame_format.h"

namespace asr {

namespace {

constexpr size_t kChannelEntrySize = 16;
// The smallest possible model, 44 bytes with an empty name and no keyword sets. Real entries may
// be longer, so it serves only to refuse impossible counts early.
constexpr size_t kModelEntryMin = 5 * 8 + 4;  // id, name length, type, rate, K; scale
constexpr size_t kKeywordSetMin = 2 * 8;      // id, name length
constexpr size_t kStatEntrySize = 52;

// A length and that many bytes, copied and zero-terminated.
bool readName(WireReader& in, int64_t* len, char** text) {
  const unsigned char* src = nullptr;
  int64_t n;
  // The sign is tested before the cast, which would turn -1 into a huge size. The bytes are
  // claimed before the allocation, so a false length costs no memory.
  if (!in.i64(&n) || n < 0 || !in.bytes(static_cast<size_t>(n), &src)) {
    return false;
  }
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (copy == nullptr) {
    return false;
  }
  memcpy(copy, src, static_cast<size_t>(n));
  // The terminator is added here because the wire carries none. A length of 0 yields an empty
  // string, not a null pointer.
  copy[n] = '\0';
  *len = n;
  *text = copy;
  // Length and text are set only on success, so after a failure the model still holds the null
  // pointer from calloc.
  return true;
}

// On failure the model is left half filled, and decodeModels releases it.
bool decodeKeywordSets(WireReader& in, LVCSR_MODEL_LIST* model) {
  int64_t count;
  if (!in.count(&count, kKeywordSetMin)) {
    return false;
  }
  // Every model gets its keyword-set array, an empty one too.
  model->pKwdInfo = static_cast<LVCSR_KWD_LIST*>(
      calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(LVCSR_KWD_LIST)));
  if (model->pKwdInfo == nullptr) {
    return false;
  }
  // Set before the loop so that a release after a failure reaches the names already read. The sets
  // not yet read are zero and free as null.
  model->nKwdCnt = count;
  for (int64_t k = 0; k < count; ++k) {
    LVCSR_KWD_LIST& set = model->pKwdInfo[k];
    if (!in.i64(&set.nKwdID) || !readName(in, &set.nKwdNameLen, &set.pKwdName)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool queryRecord(const char* body, size_t bodyLen, WireReader* record) {
  // sizeof counts the terminator of the key, which is not part of the reply.
  const size_t keyLen = sizeof frame::kAckWithRecord - 1;
  // The search is bounded by the length because binary data may contain zero bytes.
  const void* at = body == nullptr ? nullptr : memmem(body, bodyLen, frame::kAckWithRecord, keyLen);
  if (at == nullptr) {
    return false;
  }
  const size_t start = static_cast<size_t>(static_cast<const char*>(at) - body) + keyLen;
  *record = WireReader(reinterpret_cast<const unsigned char*>(body) + start, bodyLen - start);
  return true;
}

bool decodeResource(WireReader in, LVCSR_DATA_RESOURCE* out) {
  LVCSR_DATA_RESOURCE got{};
  if (!in.f64(&got.dNetworkUsage) || !in.i32(&got.nCPUUsage) || !in.i32(&got.nGPUUsage) ||
      !in.i32(&got.nMemUsage) || !in.i32(&got.nDiskUsage)) {
    return false;
  }
  *out = got;
  return true;
}

bool decodeChannels(WireReader in, LVCSR_DATA_CHANNEL* out) {
  int64_t count;
  int64_t used;
  if (!in.i64(&count) || !in.i64(&used)) {
    return false;
  }
  // The count is kept even when negative (the record says what the server said); only a
  // positive count that the reply cannot hold is refused.
  LVCSR_CHANNEL_LIST* list = nullptr;
  if (count > 0) {
    // With 40 bytes left two entries fit, so a count of 3 is refused. Dividing avoids the overflow
    // that multiplying a huge count could cause.
    if (static_cast<uint64_t>(count) > in.remaining() / kChannelEntrySize) {
      return false;
    }
    list = static_cast<LVCSR_CHANNEL_LIST*>(calloc(static_cast<size_t>(count), sizeof *list));
    if (list == nullptr) {
      return false;
    }
    for (int64_t i = 0; i < count; ++i) {
      int64_t state = 0;
      // The results of these reads need no check, because the count was already measured against
      // the bytes left.
      in.i64(&list[i].nChannelID);
      in.i64(&state);
      setEnumBits(&list[i].nChannelStat, static_cast<int32_t>(state));
    }
    // Set only for a positive count. Otherwise the caller's pointer keeps its value.
    out->pChannelInfo = list;
  }
  out->nChannelCnt = count;
  out->nUsedCnt = used;
  return true;
}

bool decodeModels(WireReader in, LVCSR_DATA_MODEL* out) {
  int64_t count;
  if (!in.i64(&count)) {
    return false;
  }
  if (count <= 0) {
    out->nModelCnt = count;
    return true;
  }
  if (static_cast<uint64_t>(count) > in.remaining() / kModelEntryMin) {
    return false;
  }
  // The models are collected in a local record so that a failure in the middle can be undone
  // without touching the caller's.
  LVCSR_DATA_MODEL got{};
  got.pModelInfo =
      static_cast<LVCSR_MODEL_LIST*>(calloc(static_cast<size_t>(count), sizeof(LVCSR_MODEL_LIST)));
  if (got.pModelInfo == nullptr) {
    return false;
  }
  // The release below walks this many entries, so the count has to be in place before the first
  // read can fail.
  got.nModelCnt = count;
  for (int64_t m = 0; m < count; ++m) {
    LVCSR_MODEL_LIST& model = got.pModelInfo[m];
    if (!in.i64(&model.nModelID) || !readName(in, &model.nModelNameLen, &model.pModelName) ||
        !in.i64(&model.nModelType) || !in.i64(&model.nSamplingRate) ||
        !in.f32(&model.fAcousticScale) || !decodeKeywordSets(in, &model)) {
      // Frees the names and sets read so far. Entries not reached are all zero from calloc.
      ASR_SVC_MODEL_FREE(&got);
      return false;
    }
  }
  *out = got;
  return true;
}

bool decodeServerTimeout(WireReader in, LVCSR_DATA_SERVERTIMEOUT* out) {
  LVCSR_DATA_SERVERTIMEOUT got{};
  if (!in.i64(&got.nASRTimeOut) || !in.i64(&got.nMGRTimeOut)) {
    return false;
  }
  *out = got;
  return true;
}

// As with the models, a count of zero or less is stored alone and the list pointer stays as it
// was.
bool decodeStatistics(WireReader in, LVCSR_DATA_STATDATE* out) {
  int64_t count;
  if (!in.i64(&count)) {
    return false;
  }
  if (count <= 0) {
    out->nStatDateCnt = count;
    return true;
  }
  if (static_cast<uint64_t>(count) > in.remaining() / kStatEntrySize) {
    return false;
  }
  LVCSR_STATDATE_LIST* list =
      static_cast<LVCSR_STATDATE_LIST*>(calloc(static_cast<size_t>(count), sizeof *list));
  if (list == nullptr) {
    return false;
  }
  // The count was checked against the bytes left, so every entry is there.
  for (int64_t i = 0; i < count; ++i) {
    LVCSR_STATDATE_LIST& e = list[i];
    in.i64(&e.nStatTime);
    in.u32(&e.nTotalSuccess);
    in.u32(&e.nTotalFail);
    in.u32(&e.nMaxClientFail);
    in.u32(&e.nEtcFail);
    // Read through a signed local because the field is unsigned. The cast keeps all 64 bits.
    int64_t total = 0;
    in.i64(&total);
    e.nTotalBytes = static_cast<uint64_t>(total);
    in.f32(&e.fTotalElapsedTime);
    in.f32(&e.fMaxElapsedTime);
    in.u32(&e.nMaxElapsedBytes);
    in.u32(&e.nMaxBytesSize);
    in.f32(&e.fMaxBytesElapsed);
  }
  out->nStatDateCnt = count;
  out->pStatDateInfo = list;
  return true;
}

}  // namespace asr
