// Decoding of the binary result payloads into the library's result records.
//
// Recognition result payload (behind "ASR_RESULT_INFO:"; integers 8-byte LE, floats 8-byte LE):
//   R, R text bytes (R > 0) | confidence | W, W word entries | S, S word entries |
//   speech start, speech end | address flag A | (A == 1) type, 13 length/text pairs |
//   K, K keyword entries | SMI flag M | (M == 1) L, L text bytes (L > 0)
// Word entry:    T, T token bytes, start, end, score, P, P phoneme entries
// Phoneme entry: length, text bytes, duration, score
// Keyword entry: token length, token bytes, symbol length, symbol bytes, start, end, score
//
// Speaking-rate payload (behind "ASR_RESULT_INFO:"): character sum, silence time, noise time,
//   total time, characters per second (float), C, C wave-form sizes, N, N (sum, per second) pairs.
//
// The payload carries no overall length: every count and length is checked against the bytes
// actually received, and a payload that ends early or declares negative or impossible counts is
// refused rather than read past its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "asrclient.h"
#include "wire_reader.h"

namespace asr {

struct TextField {
  int64_t* len;
  char** text;
};

// Texts of a payload, copied into new zero-terminated buffers. readText: `len` bytes, always a
// buffer (empty for 0). readOptionalText: a length, and a text only for a positive length.
// readLengthAndText: a length and a text that always exists.
bool readText(WireReader& in, int64_t len, char** out);
bool readOptionalText(WireReader& in, int64_t* len, char** text);
bool readLengthAndText(WireReader& in, int64_t* len, char** text);

// The payload behind `keyword` at offset 14 of a result reply; false for "ASR_ERROR" there or
// any other body.
bool resultPayload(const char* body, size_t bodyLen, const char* keyword, WireReader* payload);

// A newly allocated speech start/end record, filled from two integers.
bool decodeSpeechSpan(WireReader& in, LVCSR_DATA_EPD** out);

// Releases word entries (texts, phonemes, the array) and sets the count to 0; nothing for a
// count of 0 or less.
void releaseWordEntries(int64_t* count, LVCSR_DATA_RESULT** entries);

// The 13 length/text pairs of an address record, in wire order.
std::array<TextField, 13> addressTexts(LVCSR_DATA_ADDR* addr);

// Word entries (count, then entries) into *countField / *arrayField; no array for a count of 0.
// On failure what was allocated is left in the fields, consistent for the release function.
bool decodeWordEntries(WireReader& in, int64_t* countField, LVCSR_DATA_RESULT** arrayField);

// The recognition payload into a cleared record; on failure the record holds what was decoded
// so far, consistent for ASR_SVC_RECG_PROC_FREE.
bool decodeRecognition(WireReader& in, LVCSR_RECOG_RESULT* result);

// A whole result reply body: "ASR_ERROR" at offset 14 refuses, "ASR_RESULT_INFO:" there is
// followed by the recognition payload, anything else is unintelligible. On failure the record
// is released and left cleared.
LVCSR_RESULT parseRecognitionReply(const char* body, size_t bodyLen, LVCSR_RECOG_RESULT* result);

// The reply body of the speaking-rate request into *info: scalars always, an array only for a
// positive count. On failure *info is left as it was.
LVCSR_RESULT parseSpeakingRateReply(const char* body, size_t bodyLen, LVCSR_RECOG_ADD_INFO* info);

}  // namespace asr
