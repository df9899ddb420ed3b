#pragma once
// Background tasks that must not run on the thread that asked for them (a reply must not
// wait for them). Each task gets a thread of its own, so tasks never queue behind one
// another; the group waits for the ones still running when it is destroyed.
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "core/error.hpp"

namespace telvo::core {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts the task on a new thread; an error when no thread could be started.
  MaybeError run(std::function<void()> task);

 private:
  struct Entry {
    std::thread thread;
    bool done = false;
  };
  // Joins the threads of finished tasks.
  void reapLocked();

  std::mutex mu_;
  std::list<Entry> entries_;
};

}  // namespace telvo::core
