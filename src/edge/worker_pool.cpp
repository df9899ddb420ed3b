#include "edge/worker_pool.hpp"

#include <system_error>

#include "core/guarded.hpp"

namespace telvo::edge {

WorkerPool::WorkerPool(size_t maxThreads, ThreadStarter start)
    : max_(maxThreads == 0 ? 1 : maxThreads), start_(std::move(start)) {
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

base::MaybeError WorkerPool::post(std::packaged_task<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // Each idle thread takes one queued task; only tasks beyond them need a new thread.
  if (queue_.size() > idle_ && threads_.size() < max_) {
    threads_.reserve(threads_.size() + 1);  // so that a started thread is always kept
    try {
      threads_.push_back(start_([this] { run(); }));
    } catch (const std::system_error& e) {
      queue_.pop_back();
      return base::Error(std::string("cannot start a worker thread: ") + e.what());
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
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to do
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // A packaged task keeps its own exceptions; this is for the ones around it.
    core::runGuarded("worker thread", task);
    lock.lock();
  }
}

}  // namespace telvo::edge
