#include "edge/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace telvo::edge {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, StartsThreadsOnlyForTasksThatFindNoneFreeUpToTheLimit) {
  WorkerPool pool(2);
  EXPECT_EQ(pool.threads(), 0u);

  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0}, finished{0};
  const auto blocked = [&] {
    return std::packaged_task<void()>([&, gate] {
      ++started;
      gate.wait();
      ++finished;
    });
  };
  for (int i = 0; i < 3; ++i) pool.post(blocked());
  for (int i = 0; i < 500 && started < 2; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(started, 2);  // the third waits for a free thread
  EXPECT_EQ(pool.threads(), 2u);

  release.set_value();
  for (int i = 0; i < 500 && finished < 3; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(finished, 3);

  // A free thread takes the next task instead of a new one being started.
  std::packaged_task<void()> one([] {});
  auto done = one.get_future();
  pool.post(std::move(one));
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pool.threads(), 2u);
}

TEST(WorkerPool, PastItsWaitingBoundATaskIsRefusedAtOnceAndNotRun) {
  WorkerPool pool(2, {}, 3);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  const auto blocked = [&] {
    return std::packaged_task<void()>([&, gate] {
      gate.wait();
      ++ran;
    });
  };
  // Two run (or are about to: threads just started count as free) and three wait.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(pool.post(blocked())) << i;
  auto refused = pool.post(blocked());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, PostRefusal::Full);
  EXPECT_EQ(refused->message, "busy: try again");
  release.set_value();
  for (int i = 0; i < 500 && ran < 5; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(ran, 5);
  // Room again once they have run.
  std::packaged_task<void()> one([] {});
  auto done = one.get_future();
  EXPECT_FALSE(pool.post(std::move(one)));
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ran, 5);
}

TEST(WorkerPool, QueuedTasksRunBeforeThePoolIsGone) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1);
    for (int i = 0; i < 5; ++i)
      pool.post(std::packaged_task<void()>([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      }));
  }
  EXPECT_EQ(ran, 5);
}

}  // namespace
}  // namespace telvo::edge
