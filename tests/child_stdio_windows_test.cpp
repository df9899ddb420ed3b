// The handles a child gets as its standard streams: only its own ends are inheritable, its
// output reaches us, and its input is at its end at once.
#include <gtest/gtest.h>

#if defined(_WIN32)

#include <windows.h>

#include <string>

#include "platform/child_stdio_windows.hpp"

namespace telvo::platform {
namespace {

bool inheritable(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(ChildStdio, AChildsOutputReachesTheReadEndUntilTheWriteEndCloses) {
  ScopedHandle readEnd, writeEnd;
  ASSERT_TRUE(pipeFromChild(readEnd, writeEnd));
  EXPECT_FALSE(inheritable(readEnd.get()));
  EXPECT_TRUE(inheritable(writeEnd.get()));

  DWORD n = 0;
  ASSERT_TRUE(WriteFile(writeEnd.get(), "out\n", 4, &n, nullptr));
  writeEnd.reset();
  char buf[16];
  std::string got;
  while (ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  EXPECT_EQ(got, "out\n");
}

TEST(ChildStdio, TheInputIsInheritableAndEmpty) {
  const ScopedHandle nul = nulForChild();
  ASSERT_TRUE(nul);
  EXPECT_TRUE(inheritable(nul.get()));
  char buf[16];
  DWORD n = 1;
  EXPECT_TRUE(ReadFile(nul.get(), buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace telvo::platform

#endif
