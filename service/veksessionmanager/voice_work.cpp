#include "veksessionmanager/voice_work.h"

namespace vek {

WorkerPool& RecognitionWorkers() {
  // The loop first: the workers post back to it, so it must outlive them at exit.
  CallEventLoop();
  static WorkerPool pool(kRecognitionWorkers);
  return pool;
}

}  // namespace vek
