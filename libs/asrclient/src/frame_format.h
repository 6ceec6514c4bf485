// The wire frame of every request and reply.
//
// Head (20 ASCII bytes):  CHID(6) ' ' TYPE(1) ' ' LENG(10) ' '
//   CHID  the connection's socket descriptor, "%06d"
//   TYPE  'C' control request (body: the command word) or 'D' data request
//   LENG  bytes that follow the head, "%10d"
// Data request body:      ' ' SUBTYPE ' ' SUBLEN(10) ' ' KEYWORD: PAYLOAD
//   so the text up to the keyword is 34 bytes; integers in the payload are 8-byte little-endian.
// Reply bodies:
//   word reply            status word at offset 0 ("OPEN_OK", "CLOSE_OK", end-point words)
//   acknowledgement       "ASR_ACK" / "ASR_NACK" at offset 3
//   query reply           "ASR_ACK -c " at offset 3, a binary record from offset 14
//   result reply          "ASR_ERROR" or a result keyword at offset 14, payload behind it
#pragma once

#include <cstddef>
#include <cstdint>

namespace asr::frame {

constexpr size_t kHeadSize = 20;
constexpr size_t kLengOffset = 9;
constexpr size_t kLengWidth = 10;
constexpr size_t kDataTextSize = 34;  // head + " T %10d " before the keyword

constexpr size_t kAckWordOffset = 3;
constexpr size_t kResultKeywordOffset = 14;

constexpr char kAck[] = "ASR_ACK";
constexpr char kNack[] = "ASR_NACK";
constexpr char kAsrError[] = "ASR_ERROR";
constexpr char kResultInfo[] = "ASR_RESULT_INFO:";
constexpr char kResultMidInfo[] = "ASR_RESULT_MID_INFO:";
constexpr char kResultDetInfo[] = "ASR_RESULT_DET_INFO:";
// A query's reply: "ASR_ACK -c " at offset 3, its binary record from offset 14.
constexpr char kAckWithRecord[] = "ASR_ACK -c ";
constexpr size_t kQueryRecordOffset = 14;

// The largest reply body the client accepts. A result of thousands of words with phonemes stays
// far below it; a head announcing more is treated as a broken reply rather than allocated.
constexpr int32_t kMaxBodySize = 16 * 1024 * 1024;

// The largest caller-given payload (speech chunk, authentication, transaction, phonics text):
// keeps LENG within its 10 digits and the request within one reasonable buffer.
constexpr int64_t kMaxPayloadSize = 64 * 1024 * 1024;

}  // namespace asr::frame
