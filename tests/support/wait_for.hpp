#pragma once
// Polls a condition that another process or thread makes true.
#include <chrono>
#include <functional>
#include <thread>

namespace telvo::testing {

// True once `done` holds, checked every 10 ms; false when `limit` runs out first.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace telvo::testing
