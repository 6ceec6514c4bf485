// Opening the TCP connection of ASR_SVC_OPEN: name resolution, a non-blocking connect bounded by
// the connect time-out, then a blocking socket whose single reads and writes are bounded too.
#pragma once

#include <cstdint>

namespace asr {

// Returns the connected descriptor, or -1 (the trace log says why; no socket is left open).
int tcpConnect(const char* host, int64_t port, int64_t connTimeout, int64_t ioTimeout);

}  // namespace asr
