#include "localapi/worker_pool.hpp"

namespace telvo::localapi {

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::packaged_task<void()> task) {
  std::unique_lock lock(mu_);
  queue_.push_back(std::move(task));
  // Each idle thread takes one queued task; only tasks beyond them need a new thread.
  if (queue_.size() > idle_ && threads_.size() < max_) {
    threads_.emplace_back([this] { run(); });
    return;
  }
  lock.unlock();
  wake_.notify_one();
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
    task();
    lock.lock();
  }
}

}  // namespace telvo::localapi
