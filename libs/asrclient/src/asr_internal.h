// Functions shared by every part of the library: the trace log, the read wait, the send and
// receive functions and the time stamp of the banner. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "asrclient.h"

extern "C" {

// Trace log. The stand-alone build writes each line to "./MMDD.LOG" and to standard output; the
// build linked into the service (ASR_TRACE_SILENT) compiles it to nothing. cGUBN is 'N' (normal
// progress) or 'E' (error). Secrets are never passed to it.
void ASR_LOG_TRAC(int64_t uSOCK, char cGUBN, const char* cFRMT, ...)
    __attribute__((format(printf, 3, 4)));

// Waits until uSOCK is readable: 0 readable, -1 error or bad descriptor, -2 (LVCSR_TIMEOUT) when
// uTIME seconds pass first.
int ASR_CLIENT_WAIT(int64_t uSOCK, int64_t uTIME);

// One send / receive on the head's connection (TLS when the head is prepared for it). Results:
// bytes transferred; 0 (receive: orderly close) or negative on failure. No retry.
int64_t sendData(LVCSR_SOCK_HEAD* pHEAD, const void* buff, int64_t buffSize, int flag);
int64_t recvData(LVCSR_SOCK_HEAD* pHEAD, void* buff, int64_t buffSize, int flag);

// The banner's time stamp: local time now with the hour reduced by one and daylight saving
// cleared.
time_t time_when_compiled(void);

}  // extern "C"

namespace asr {

// Reads an enumeration field of a caller's record as the 32-bit integer it is on the wire,
// whatever value the caller stored in it.
template <typename E>
int32_t enumBits(const E& field) {
  static_assert(sizeof(E) == sizeof(int32_t), "enumerations travel as 4 bytes");
  int32_t v;
  memcpy(&v, &field, sizeof v);
  return v;
}

template <typename E>
void setEnumBits(E* field, int32_t v) {
  static_assert(sizeof(E) == sizeof(int32_t), "enumerations travel as 4 bytes");
  memcpy(field, &v, sizeof v);
}

}  // namespace asr
