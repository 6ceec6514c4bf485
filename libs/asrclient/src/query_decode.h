// Decoding the records behind "ASR_ACK -c " in the replies to the server queries.
//
// Records (integers 8-byte LE unless stated, no padding, so 8-byte values may be unaligned):
//   resource   network usage (f64), CPU, GPU, memory, disk usage (4 bytes each)
//   channel    C, used count, C x (channel id, 8-byte state whose low 4 bytes are the state)
//   model      M, M x (id, name length, name, type, sampling rate, acoustic scale (f32),
//              K, K x (keyword-set id, name length, name))
//   time-out   engine time-out, manager time-out
//   statistics E, E x 52 bytes: time (8), success, fail, max-client fail, other fail (u32 each),
//              total bytes (u64), total elapsed, max elapsed (f32), max-elapsed bytes,
//              max bytes size (u32), max-bytes elapsed (f32)
//
// Every decoder decodes into a fresh record and hands it over only when the whole record was
// read: a reply that ends early or declares impossible counts fails and leaves the caller's
// record as it was.
#pragma once

#include <cstddef>

#include "asrclient.h"
#include "wire_reader.h"

namespace asr {

// The record of a query reply: false when "ASR_ACK -c " is not in the body (the query then
// succeeds with nothing filled), else the reader positioned right behind it.
bool queryRecord(const char* body, size_t bodyLen, WireReader* record);

bool decodeResource(WireReader in, LVCSR_DATA_RESOURCE* out);
bool decodeChannels(WireReader in, LVCSR_DATA_CHANNEL* out);
bool decodeModels(WireReader in, LVCSR_DATA_MODEL* out);
bool decodeServerTimeout(WireReader in, LVCSR_DATA_SERVERTIMEOUT* out);
bool decodeStatistics(WireReader in, LVCSR_DATA_STATDATE* out);

}  // namespace asr
