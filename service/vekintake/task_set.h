// The tasks of the intake: one per call-signal link. Finished tasks are
// joined as new ones start, so a long-running daemon does not pile up threads; JoinAll refuses
// new tasks and waits for the running ones.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vek {

class TaskSet {
 public:
  TaskSet() = default;
  ~TaskSet() { JoinAll(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  // Runs `fn` on a task of its own. False (and `fn` is not run) once JoinAll has begun.
  bool Spawn(std::function<void()> fn);
  // Refuses new tasks and joins every task. The caller must first make the tasks end (close
  // what they wait on). Must not be called from one of the tasks.
  void JoinAll();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<bool> done;  // set under mu_ when fn has returned
  };
  void ReapLocked();

  std::mutex mu_;
  bool closed_ = false;
  std::list<Task> tasks_;
};

}  // namespace vek
