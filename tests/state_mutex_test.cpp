// The App's lock: exclusive sections advance the generation, and a thread waiting for a
// change sleeps until one ends, or until it is stopped.
#include "core/state_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace telvo {
namespace {

using namespace std::chrono_literals;

TEST(StateMutex, AWaiterWakesWhenAnExclusiveSectionEndsNotForReaders) {
  core::StateMutex mu;
  const std::uint64_t seen = mu.generation();
  std::atomic<std::uint64_t> woke{0};
  std::jthread waiter([&](std::stop_token stop) { woke = mu.waitForChange(seen, stop); });
  { std::shared_lock lock(mu); }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(woke, 0u);  // a reader changes nothing
  { std::unique_lock lock(mu); }
  waiter.join();
  EXPECT_EQ(woke, seen + 1);
}

TEST(StateMutex, AChangeBeforeTheWaitReturnsAtOnce) {
  core::StateMutex mu;
  const std::uint64_t seen = mu.generation();
  { std::unique_lock lock(mu); }
  std::stop_source never;
  EXPECT_EQ(mu.waitForChange(seen, never.get_token()), seen + 1);
}

TEST(StateMutex, StoppingEndsTheWait) {
  core::StateMutex mu;
  std::jthread waiter([&](std::stop_token stop) { mu.waitForChange(mu.generation(), stop); });
  std::this_thread::sleep_for(50ms);
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(mu.generation(), 0u);
}

}  // namespace
}  // namespace telvo
