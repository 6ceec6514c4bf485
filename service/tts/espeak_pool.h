// espeak-ng in worker processes. espeak-ng keeps one synthesizer per process and is not
// thread-safe, so announcements of different calls are spoken in parallel by a small pool of
// worker processes (the program vek-espeak-worker), each fed one text at a time over a socket
// pair. A worker that dies or hangs is ended; the request it had fails cleanly and a new worker
// takes its place for the next request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vek::tts {

// Speech at espeak-ng's own rate, or the reason it failed (`error` non-empty).
struct NativeSpeech {
  std::vector<int16_t> samples;
  int rate = 0;
  std::string error;
};

// Speaks `input` (SSML, UTF-8) with `voice` in this process, under the process's one lock.
NativeSpeech SpeakNative(const std::string& voice, const std::string& input);

class EspeakPool {
 public:
  // `program`: the worker program; `workers`: how many texts are spoken at once (at least 1).
  // Workers start on first use. `limit`: how long one text may take before its worker is ended.
  EspeakPool(std::string program, int workers,
             std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Ends the workers (they see their socket close) and reaps them.
  ~EspeakPool();
  EspeakPool(const EspeakPool&) = delete;
  EspeakPool& operator=(const EspeakPool&) = delete;

  // Speaks on a free worker, waiting for one when all are busy.
  NativeSpeech Speak(const std::string& voice, const std::string& input);

  // The process ids of the running workers (all, or those speaking now). For tests.
  std::vector<pid_t> WorkerPids(bool busyOnly = false) const;

 private:
  struct Worker {
    pid_t pid = -1;
    int fd = -1;  // our end of the socket pair
    bool busy = false;
  };
  bool Spawn(Worker& w);  // under mu_
  static void End(Worker& w);
  NativeSpeech Exchange(int fd, const std::string& voice, const std::string& input);

  const std::string program_;
  const std::chrono::milliseconds limit_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<Worker> workers_;
};

// The process's pool: one worker per core it may run on (UsableCores), the program found beside the
// running program (or named by the environment variable VEK_ESPEAK_WORKER). nullptr when there is
// no worker program: then the service speaks in-process, one text at a time.
EspeakPool* SharedEspeakPool();

// The worker program's loop on descriptor `fd`: one request, one answer, until the socket closes.
int RunEspeakWorker(int fd);

}  // namespace vek::tts
