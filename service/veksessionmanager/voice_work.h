// Where the voice of every call is worked on: the reactor threads of the call event loop read
// the packets and run the per-packet work; finished utterances are recognised on a bounded pool
// of workers, because a recogniser waits on its server.
#pragma once

#include "vekloop/event_loop.h"
#include "vekloop/worker_pool.h"

namespace vek {

// The recognition workers of the process: kRecognitionWorkers threads, made on first use.
inline constexpr int kRecognitionWorkers = 16;
WorkerPool& RecognitionWorkers();

}  // namespace vek
