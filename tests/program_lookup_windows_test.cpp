// The system's own programs are run from the system folder only: never a reg.exe planted in
// the working directory or in a folder of PATH.
#include <gtest/gtest.h>

#if defined(_WIN32)

#include <filesystem>
#include <string>

#include "platform/platform.hpp"
#include "support/app_fixture.hpp"
#include "support/system.hpp"

namespace telvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProgramLookup, PlantedRegInWorkingDirectoryOrPathIsNeverRun) {
  // The stand-in reg.exe logs each call to "calls" in the folder above its own.
  testing::TempDir planted;
  fs::create_directories(planted.path() / "bin");
  fs::copy_file(fs::path(TELVO_FAKE_PROGRAMS) / "reg.exe", planted.path() / "bin" / "reg.exe");
  const fs::path oldDir = fs::current_path();
  fs::current_path(planted.path() / "bin");
  testing::ScopedEnv path("PATH", planted.file("bin") + ";" + getEnv("PATH").value_or(""));

  const ProcessOutcome out = runProcess("reg", {"query", "HKCU\\Environment"});
  fs::current_path(oldDir);

  EXPECT_FALSE(fs::exists(planted.file("calls"))) << "the planted reg.exe ran";
  // The system's own reg answered.
  EXPECT_FALSE(out.error) << out.error->message << "\n" << out.output;
  EXPECT_NE(out.output.find("HKEY_CURRENT_USER\\Environment"), std::string::npos) << out.output;
}

}  // namespace
}  // namespace telvo::platform

#endif  // _WIN32
