#include "edge/worker_pool.hpp"

#include <system_error>

#include "core/guarded.hpp"

namespace telvo::edge {

WorkerPool::WorkerPool(size_t maxThreads, ThreadStarter start, size_t maxWaiting)
    : max_(maxThreads == 0 ? 1 : maxThreads), maxWaiting_(maxWaiting), start_(std::move(start)) {
  if (!start_) start_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

std::optional<PostRefusal> WorkerPool::post(std::packaged_task<void()> task) {
  std::unique_lock lock(mu_);
  // Each thread not running a task (idle, or just started) takes one queued task; the tasks
  // beyond them need a new thread, or wait when none can be added.
  const size_t free = threads_.size() - busy_;
  const size_t waiting = queue_.size() > free ? queue_.size() - free : 0;
  if (threads_.size() >= max_ && waiting >= maxWaiting_)
    return PostRefusal{PostRefusal::Full, "busy: try again"};
  queue_.push_back(std::move(task));
  if (queue_.size() > free && threads_.size() < max_) {
    threads_.reserve(threads_.size() + 1);  // so that a started thread is always kept
    try {
      threads_.push_back(start_([this] { run(); }));
    } catch (const std::system_error& e) {
      queue_.pop_back();
      return PostRefusal{PostRefusal::NoThread,
                         std::string("cannot start a worker thread: ") + e.what()};
    }
    return std::nullopt;
  }
  lock.unlock();
  wake_.notify_one();
  return std::nullopt;
}

size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void WorkerPool::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to do
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    // A packaged task keeps its own exceptions; this is for the ones around it.
    core::runGuarded("worker thread", task);
    lock.lock();
    --busy_;
  }
}

}  // namespace telvo::edge
