/*
 * Checks how CoalescedRuns folds overlapping requests into few runs on threads owned by a
 * TaskGroup. A request returns an error when no thread can be started and nothing otherwise.
 * Leaving a group's scope joins its threads, so results are read after that.
 */
#include "core/coalesced_runs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <system_error>
#include <vector>

namespace telvo::core {
namespace {

using namespace std::chrono_literals;

TEST(CoalescedRuns, RequestsDuringARunCostOneMoreRunWithTheLastWork) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::mutex mu;
  std::vector<int> ran;
  std::atomic<bool> firstStarted{false};
  {
    CoalescedRuns runs;  // outlives the group, which joins its threads first
    TaskGroup tasks;
    // Held at the gate, this run keeps the runner busy while the 100 requests below arrive. They
    // replace one another, leaving 0 and 100 in `ran`.
    ASSERT_FALSE(runs.request(tasks, [&] {
      firstStarted = true;
      gate.wait();
      std::lock_guard lock(mu);
      ran.push_back(0);
    }));
    // Waits at most about one second (500 times 2 ms).
    for (int i = 0; i < 500 && !firstStarted; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(firstStarted);
    for (int i = 1; i <= 100; ++i) {
      EXPECT_FALSE(runs.request(tasks, [&, i] {
        std::lock_guard lock(mu);
        ran.push_back(i);
      }));
    }
    release.set_value();
  }  // the group joins its threads
  EXPECT_EQ(ran, (std::vector<int>{0, 100}));
}

TEST(CoalescedRuns, AThreadThatCannotStartIsAnErrorAndLeavesNothingBehind) {
  bool refuse = true;
  std::atomic<int> ran{0};
  {
    CoalescedRuns runs;
    TaskGroup tasks([&](std::function<void()> body) {
      if (refuse) throw std::system_error(EAGAIN, std::generic_category(), "no threads");
      return std::thread(std::move(body));
    });
    auto err = runs.request(tasks, [&] { ++ran; });
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find("no threads"), std::string::npos) << err->message;
    refuse = false;
    // Succeeds only if the failed start did not leave the runner marked as busy.
    EXPECT_FALSE(runs.request(tasks, [&] { ++ran; }));
  }
  EXPECT_EQ(ran, 1);
}

TEST(CoalescedRuns, AnExceptionInTheWorkEndsThatRunOnly) {
  CoalescedRuns runs;
  std::atomic<int> ran{0};
  {
    TaskGroup tasks;
    EXPECT_FALSE(runs.request(tasks, [] { throw std::runtime_error("sync failed hard"); }));
  }
  {
    // The first group has already joined, so this request needs a new run.
    TaskGroup tasks;
    EXPECT_FALSE(runs.request(tasks, [&] { ++ran; }));
  }
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace telvo::core
