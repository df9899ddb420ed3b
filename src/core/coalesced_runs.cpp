#include "core/coalesced_runs.hpp"

#include "core/guarded.hpp"

namespace telvo::core {

base::MaybeError CoalescedRuns::request(TaskGroup& tasks, std::function<void()> work) {
  {
    base::MutexLock lock(mu_);
    if (running_) {
      waiting_ = std::move(work);
      return std::nullopt;
    }
    running_ = true;
  }
  auto err = tasks.run([this, work = std::move(work)]() mutable { runAll(std::move(work)); });
  if (err) {
    base::MutexLock lock(mu_);
    running_ = false;
    waiting_.reset();
  }
  return err;
}

void CoalescedRuns::runAll(std::function<void()> work) {
  for (;;) {
    runGuarded("background task", work);
    base::MutexLock lock(mu_);
    if (!waiting_) {
      running_ = false;
      return;
    }
    work = std::move(*waiting_);
    waiting_.reset();
  }
}

}  // namespace telvo::core
