// The log file used when standard error leads nowhere: bounded, one older file kept.
#include "core/log_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "support/app_fixture.hpp"
#include "support/system.hpp"

namespace telvo {
namespace {

using testing::readFile;

TEST(RollingLogFile, RollsOverBeforeALineWouldPassTheLimitAndKeepsOneOlderFile) {
  testing::TempDir dir;
  const std::string path = dir.file("logs/companion.log"), older = dir.file("logs/old.log");
  {
    core::RollingLogFile log(path, older, 100);
    for (char c : std::string("abcd")) log.append(std::string(30, c) + "\n");
    // Three lines fit in 100 bytes; the fourth starts a new file.
    EXPECT_EQ(readFile(older), std::string(30, 'a') + "\n" + std::string(30, 'b') + "\n" +
                                   std::string(30, 'c') + "\n");
    EXPECT_EQ(readFile(path), std::string(30, 'd') + "\n");
    for (char c : std::string("efgh")) log.append(std::string(30, c) + "\n");
    // The older file is replaced, never a third one kept.
    EXPECT_EQ(readFile(older), std::string(30, 'd') + "\n" + std::string(30, 'e') + "\n" +
                                   std::string(30, 'f') + "\n");
    EXPECT_EQ(readFile(path), std::string(30, 'g') + "\n" + std::string(30, 'h') + "\n");
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file("logs")))
    ++files;
  EXPECT_EQ(files, 2u);
}

TEST(RollingLogFile, AFileLeftByAnEarlierRunIsContinuedAndCountsAgainstTheLimit) {
  testing::TempDir dir;
  const std::string path = dir.file("companion.log"), older = dir.file("old.log");
  testing::writeFile(path, std::string(90, 'x') + "\n");
  core::RollingLogFile log(path, older, 100);
  log.append("short\n");  // 97 bytes: still fits
  EXPECT_EQ(readFile(path), std::string(90, 'x') + "\nshort\n");
  log.append("too long now\n");
  EXPECT_EQ(readFile(older), std::string(90, 'x') + "\nshort\n");
  EXPECT_EQ(readFile(path), "too long now\n");
}

TEST(RollingLogFile, ALineLongerThanTheLimitIsStillWrittenWhole) {
  testing::TempDir dir;
  const std::string path = dir.file("companion.log");
  core::RollingLogFile log(path, dir.file("old.log"), 10);
  log.append("a line much longer than ten bytes\n");
  EXPECT_EQ(readFile(path), "a line much longer than ten bytes\n");
}

// Where the log goes: on Windows under LOCALAPPDATA, elsewhere in the XDG state folder.
TEST(LogFilePath, InThePlatformsLogFolderOrNowhere) {
  using Env = std::optional<std::string>;
  const char sep = platform::pathSeparator();
  struct Case {
    Env localAppData, stateHome, home;
    std::string folder;  // empty: no log file
  } cases[] = {
#ifdef _WIN32
      {"base", {}, {}, std::string("base") + sep + "TELVO Companion"},
      {"", {}, {}, ""},
      {{}, {}, {}, ""},
#else
      {{}, "/state", "/home/u", "/state/telvo-companion"},
      // A relative XDG_STATE_HOME is no folder of the user's: the default applies.
      {{}, "state", "/home/u", "/home/u/.local/state/telvo-companion"},
      {{}, "", "/home/u", "/home/u/.local/state/telvo-companion"},
      {{}, {}, "/home/u", "/home/u/.local/state/telvo-companion"},
      {"base", {}, "", ""},
      {{}, {}, {}, ""},
#endif
  };
  for (const auto& c : cases) {
    testing::ScopedEnv local("LOCALAPPDATA", c.localAppData);
    testing::ScopedEnv state("XDG_STATE_HOME", c.stateHome);
    testing::ScopedEnv home("HOME", c.home);
    const std::string want = c.folder.empty() ? "" : c.folder + sep + "companion.log";
    EXPECT_EQ(core::logFilePath(), want) << c.folder;
    EXPECT_EQ(core::olderLogFilePath(),
              c.folder.empty() ? "" : c.folder + sep + "companion.old.log");
    if (c.folder.empty()) {
      // Without a place for it the log is dropped, never written to the working directory.
      core::RollingLogFile log(core::logFilePath(), core::olderLogFilePath(), 100);
      log.append("nowhere\n");
      EXPECT_FALSE(std::filesystem::exists("companion.log"));
    }
  }
}

}  // namespace
}  // namespace telvo
