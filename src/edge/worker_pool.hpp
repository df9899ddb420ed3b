#pragma once
// Threads for handlers that block (CAD requests, file writes, starting a process). A thread
// is started only when a task finds every existing one busy, up to the limit, and then
// kept: an idle service holds none, a busy one as many as it needed at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "core/task_group.hpp"

namespace telvo::edge {

using core::ThreadStarter;

class WorkerPool {
 public:
  // An empty `start` uses std::thread.
  explicit WorkerPool(size_t maxThreads, ThreadStarter start = {});
  // Runs the tasks still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; beyond the limit, tasks wait for a free thread. When the task needs a
  // new thread and the system refuses one, the task is dropped unrun and the error says so.
  base::MaybeError post(std::packaged_task<void()> task);
  size_t threads() const;

 private:
  void run();

  const size_t max_;
  ThreadStarter start_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace telvo::edge
