/*
 * Runs each function on a thread of its own, joins the finished ones at the next Spawn, and on
 * JoinAll shuts the set and waits for the rest.
 */
#include "vekintake/task_set.h"

#include <utility>

namespace vek {

bool TaskSet::Spawn(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ReapLocked();
  auto done = std::make_shared<bool>(false);
  tasks_.push_back({std::thread([this, done, fn = std::move(fn)] {
                      fn();
                      std::lock_guard l(mu_);
                      *done = true;
                    }),
                    done});
  return true;
}

void TaskSet::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (*it->done) {
      it->thread.join();  // it has returned from fn; only the unlock is left
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskSet::JoinAll() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    tasks.swap(tasks_);
  }
  // Joined without mu_: an ending task takes that lock to set its done flag, so holding it here
  // would deadlock.
  for (auto& t : tasks) t.thread.join();
}

}  // namespace vek
