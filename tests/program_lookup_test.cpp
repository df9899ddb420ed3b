// Programs the service starts are found only in absolute PATH folders: never a program
// planted in the working directory, whatever PATH holds or lacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "support/app_fixture.hpp"
#include "support/process.hpp"

namespace telvo::platform {
namespace {

using testing::TempDir;

// A working directory holding ./xdg-open, ./planted-probe and ./sub/xdg-open, each of
// which leaves a mark when run; the old working directory and PATH come back afterwards.
class PlantedWorkingDirectory {
 public:
  PlantedWorkingDirectory() : oldDir_(std::filesystem::current_path()) {
    if (const char* p = std::getenv("PATH")) oldPath_ = p;
    std::filesystem::create_directory(dir_.file("sub"));
    const std::string mark = "echo \"$0\" >> '" + marks() + "'\n";
    testing::writeScript(dir_.file("xdg-open"), mark);
    testing::writeScript(dir_.file("planted-probe"), mark);
    testing::writeScript(dir_.file("sub/xdg-open"), mark);
    std::filesystem::current_path(dir_.path());
  }
  ~PlantedWorkingDirectory() {
    std::filesystem::current_path(oldDir_);
    setPath(oldPath_);
  }

  static void setPath(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("PATH", value->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  std::string absolute() const { return dir_.path().string(); }
  std::string marks() const { return dir_.file("marks"); }
  bool plantedRan() const { return std::filesystem::exists(marks()); }

 private:
  TempDir dir_;
  std::filesystem::path oldDir_;
  std::optional<std::string> oldPath_;
};

TEST(ProgramLookup, EmptyAndRelativePathEntriesAreSkipped) {
  PlantedWorkingDirectory wd;
  const char* paths[] = {"",  ":",  "/nonexistent:", ":/nonexistent",     "/nonexistent::/also-not",
                         ".", "./", "sub",           "/nonexistent:.:sub"};
  for (const char* path : paths) {
    PlantedWorkingDirectory::setPath(path);
    auto err = openBrowser("http://127.0.0.1:17891/");
    ASSERT_TRUE(err) << "PATH=" << path;
    EXPECT_EQ(err->message, "exec: \"xdg-open\": executable file not found in $PATH")
        << "PATH=" << path;
    auto ran = runProcess("planted-probe", {});
    EXPECT_TRUE(ran.error) << "PATH=" << path;
  }
  EXPECT_FALSE(wd.plantedRan());
}

TEST(ProgramLookup, WithoutPathTheSystemFoldersAreSearched) {
  PlantedWorkingDirectory wd;
  PlantedWorkingDirectory::setPath(std::nullopt);
  auto probe = runProcess("planted-probe", {});
  ASSERT_TRUE(probe.error);
  EXPECT_EQ(probe.error->message, "exec: \"planted-probe\": executable file not found in $PATH");
  // The system's own xdg-open, if it has one, answers; the planted one never runs.
  (void)runProcess("xdg-open", {"--version"});
  EXPECT_FALSE(wd.plantedRan());
  // Programs of the default folders are found.
  auto sh = runProcess("sh", {"-c", "echo found"});
  EXPECT_FALSE(sh.error) << sh.error->message;
  EXPECT_EQ(sh.output, "found\n");
}

TEST(ProgramLookup, AbsolutePathEntriesAreSearchedInOrder) {
  PlantedWorkingDirectory wd;
  PlantedWorkingDirectory::setPath("/nonexistent::.:" + wd.absolute() + "/sub:" + wd.absolute());
  auto ran = runProcess("xdg-open", {});
  ASSERT_FALSE(ran.error) << ran.error->message;
  EXPECT_EQ(testing::readFile(wd.marks()), wd.absolute() + "/sub/xdg-open\n");
}

}  // namespace
}  // namespace telvo::platform
