#pragma once
// Background runs of one kind of work that coalesce: at most one runs and one waits. A
// request while a run is in progress makes one more run follow it, with the work given
// last, so that whatever was stored before the last request is what that run sees; any
// number of requests in the meantime cost that one run.
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "base/mutex.hpp"
#include "core/task_group.hpp"

namespace telvo::core {

class CoalescedRuns {
 public:
  CoalescedRuns() = default;
  CoalescedRuns(const CoalescedRuns&) = delete;
  CoalescedRuns& operator=(const CoalescedRuns&) = delete;

  // Starts a run of `work` on a thread of `tasks`, or queues it behind the run in progress
  // in place of any work queued before. An error when no thread could be started; nothing
  // is queued then. The group must be destroyed (its threads joined) before this object.
  base::MaybeError request(TaskGroup& tasks, std::function<void()> work);

 private:
  void runAll(std::function<void()> work);

  base::Mutex mu_;
  bool running_ GUARDED_BY(mu_) = false;
  std::optional<std::function<void()>> waiting_ GUARDED_BY(mu_);
};

}  // namespace telvo::core
