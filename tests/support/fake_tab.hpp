#pragma once
// An open tab's queue without a transport: keeps what it is offered, up to a capacity (the
// event stream's own queue holds eight), for tests of what reaches the tabs.
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/records.hpp"

namespace telvo::testing {

class FakeTab final : public core::NavSink {
 public:
  explicit FakeTab(std::size_t capacity = 8) : capacity_(capacity) {}

  bool offer(core::SharedNavEvent event) override {
    std::lock_guard lock(mu_);
    if (events_.size() >= capacity_) return false;
    events_.push_back(std::move(event));
    return true;
  }

  // The commands offered and taken so far, oldest first; the tab has room again after.
  std::vector<core::NavCommand> take() {
    std::lock_guard lock(mu_);
    std::vector<core::NavCommand> out;
    for (const auto& e : events_) out.push_back(e->command);
    events_.clear();
    return out;
  }

 private:
  std::mutex mu_;
  std::size_t capacity_;
  std::vector<core::SharedNavEvent> events_;
};

}  // namespace telvo::testing
