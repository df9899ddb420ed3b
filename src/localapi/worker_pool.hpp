#pragma once
// Threads for handlers that block (CAD requests, file writes, starting a process). A thread
// is started only when a task finds every existing one busy, up to the limit, and then
// kept: an idle service holds none, a busy one as many as it needed at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace telvo::localapi {

class WorkerPool {
 public:
  explicit WorkerPool(size_t maxThreads) : max_(maxThreads == 0 ? 1 : maxThreads) {}
  // Runs the tasks still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; beyond the limit, tasks wait for a free thread.
  void post(std::packaged_task<void()> task);
  size_t threads() const;

 private:
  void run();

  const size_t max_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace telvo::localapi
