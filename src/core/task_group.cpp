#include "core/task_group.hpp"

#include <system_error>

#include "core/guarded.hpp"

namespace telvo::core {

TaskGroup::TaskGroup(ThreadStarter start) : start_(std::move(start)) {
  if (!start_) start_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

TaskGroup::~TaskGroup() {
  std::list<Entry> all;
  {
    base::MutexLock lock(mu_);
    all.swap(entries_);
  }
  for (auto& e : all)
    if (e.thread.joinable()) e.thread.join();
}

void TaskGroup::reapLocked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done) {
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

base::MaybeError TaskGroup::run(std::function<void()> task) {
  base::MutexLock lock(mu_);
  reapLocked();
  auto& entry = entries_.emplace_back();
  try {
    entry.thread = start_([this, &entry, task = std::move(task)] {
      runGuarded("background task", task);
      base::MutexLock done(mu_);
      entry.done = true;
    });
  } catch (const std::system_error& e) {
    entries_.pop_back();
    return base::Error(std::string("cannot start a task: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace telvo::core
