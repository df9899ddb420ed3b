#pragma once
// Threads for handlers that block (CAD requests, file writes, starting a process). A thread
// is started only when a task finds every existing one busy, up to the limit, and then
// kept: an idle service holds none, a busy one as many as it needed at once. Beyond the
// threads, a bounded number of tasks may wait; past that a task is refused at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/task_group.hpp"

namespace telvo::edge {

using core::ThreadStarter;

// Why a task was not taken.
struct PostRefusal {
  enum Kind { Full, NoThread } kind;
  std::string message;
};

class WorkerPool {
 public:
  // An empty `start` uses std::thread. `maxWaiting` tasks may wait for a thread at most.
  explicit WorkerPool(size_t maxThreads, ThreadStarter start = {},
                      size_t maxWaiting = std::numeric_limits<size_t>::max());
  // Runs the tasks still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; beyond the thread limit, it waits for a free thread. Refused, and dropped
  // unrun, when `maxWaiting` tasks wait already (Full), or when it needs a new thread and the
  // system refuses one (NoThread, the message says why).
  std::optional<PostRefusal> post(std::packaged_task<void()> task);
  size_t threads() const;

 private:
  void run();

  const size_t max_;
  const size_t maxWaiting_;
  ThreadStarter start_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t busy_ = 0;  // threads running a task
  bool stopping_ = false;
};

}  // namespace telvo::edge
