// A fixed set of worker threads for work that blocks (a recognition waits on its server for
// seconds). Jobs run in the order they were submitted, each on whichever worker is free, so one
// slow job holds up only its own worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vek {

class WorkerPool {
 public:
  // Starts `workers` threads (at least 1).
  explicit WorkerPool(int workers);
  // Stop().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`. False (and the job is dropped) once Stop has begun.
  bool Submit(std::function<void()> job);
  // Refuses new jobs, drops the queued ones, waits for the running ones and joins the workers.
  // Idempotent; must not be called from a worker.
  void Stop();
  int Workers() const { return static_cast<int>(threads_.size()); }

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vek
