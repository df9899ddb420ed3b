#pragma once
// Background tasks that must not run on the thread that asked for them (a reply must not
// wait for them). Each task gets a thread of its own, so tasks never queue behind one
// another; the group waits for the ones still running when it is destroyed.
#include <functional>
#include <list>
#include <thread>

#include "base/error.hpp"
#include "base/mutex.hpp"

namespace telvo::core {

// Starts a thread running `body`; throws std::system_error when the system refuses, as
// std::thread does. Tests inject one that fails.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

class TaskGroup {
 public:
  // An empty `start` uses std::thread.
  explicit TaskGroup(ThreadStarter start = {});
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts the task on a new thread; an error when no thread could be started. An
  // exception that escapes the task is logged, not passed on.
  base::MaybeError run(std::function<void()> task);

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  // Joins the threads of finished tasks.
  void reapLocked() REQUIRES(mu_);

  ThreadStarter start_;
  base::Mutex mu_;
  std::list<Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace telvo::core
