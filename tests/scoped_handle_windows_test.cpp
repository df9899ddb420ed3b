// A scoped handle closes what it holds exactly once, however it is moved, given up or
// replaced, and never closes a value that holds nothing.
#include <gtest/gtest.h>

#if defined(_WIN32)

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/scoped_handle_windows.hpp"

namespace telvo::platform {
namespace {

// Handles that are small numbers; 0 and the negatives hold nothing. Closing one records it.
struct CountedKind {
  using Type = int;
  static inline std::vector<int> closed;
  static Type empty() { return 0; }
  static bool holds(Type h) { return h > 0; }
  static void close(Type h) { closed.push_back(h); }
};
using Counted = Scoped<CountedKind>;

TEST(ScopedHandle, AMovedHandleIsClosedOnceByItsLastOwner) {
  CountedKind::closed.clear();
  {
    Counted a(1);
    Counted b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), 1);
    Counted c(2);
    c = std::move(b);  // c's own handle goes first
    EXPECT_EQ(CountedKind::closed, std::vector<int>{2});
    Counted& same = c;
    c = std::move(same);
    EXPECT_EQ(c.get(), 1);
    EXPECT_EQ(CountedKind::closed, std::vector<int>{2});
  }
  EXPECT_EQ(CountedKind::closed, (std::vector<int>{2, 1}));
}

TEST(ScopedHandle, ReleaseGivesUpResetAndPutCloseWhatWasHeld) {
  CountedKind::closed.clear();
  {
    Counted a(3);
    EXPECT_EQ(a.release(), 3);
    EXPECT_FALSE(a);
    a.reset(4);
    a.reset(5);
    *a.put() = 6;
    EXPECT_EQ(a.get(), 6);
    // A value that holds nothing passes on as given, and is never closed.
    a.reset(-1);
    EXPECT_FALSE(a);
    EXPECT_EQ(a.get(), -1);
  }
  EXPECT_EQ(CountedKind::closed, (std::vector<int>{4, 5, 6}));
}

TEST(ScopedHandle, AKernelObjectIsClosedWhenItsOwnerGoes) {
  const HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  DWORD flags = 0;
  {
    const ScopedHandle event(raw);
    EXPECT_TRUE(event);
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
  }
  EXPECT_FALSE(GetHandleInformation(raw, &flags));

  // Both of the values the system fails with hold nothing.
  EXPECT_FALSE(ScopedHandle(nullptr));
  const ScopedHandle failed(INVALID_HANDLE_VALUE);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.get(), INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace telvo::platform

#endif
