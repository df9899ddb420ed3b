// Arguments reach a started program exactly as given: separate, never through a shell, and
// on Windows quoted so that the program's own command-line parser reads them back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/fake_reg.hpp"
#include "support/system.hpp"

namespace telvo {
namespace {

TEST(ProgramArguments, ReachTheProgramUnchanged) {
  testing::FakeReg reg;
  testing::ScopedEnv path("PATH", reg.binDir() + ":" + platform::getEnv("PATH").value_or(""));
  const std::vector<std::string> args = {
      "query",         "plain",          "with space",        "",
      "quote\"in",     "\"quoted\"",     "back\\slash",       "trailing\\",
      "space and\\",   "two\\\\\"quote", "\\\\server\\share", "tab\there",
      "Zürich ✓ 東京", "%PATH% $HOME",   "a&b|c<d>e^f",       "'single'",
  };
  (void)platform::runProcess("reg", args);
  EXPECT_EQ(reg.calls(), std::vector<std::vector<std::string>>{args});
}

}  // namespace
}  // namespace telvo
