#include <filesystem>

#include "platform/platform.hpp"
#include "support/fake_browser.hpp"

namespace telvo::testing {

// The stand-in is tests/support/programs/fake_rundll32.cpp, copied into this fake's folder.
FakeBrowser::FakeBrowser() {
  std::filesystem::create_directories(dir_.path() / "bin");
  std::filesystem::copy_file(std::filesystem::path(TELVO_FAKE_PROGRAMS) / "rundll32.exe",
                             dir_.path() / "bin" / "rundll32.exe");
  platform::useProgramFolderForTests(dir_.file("bin"));
}

FakeBrowser::~FakeBrowser() {
  platform::useProgramFolderForTests("");
}

std::string FakeBrowser::breakIt() {
  // A folder without the program: a missing folder is another error ("path not found").
  std::filesystem::create_directories(dir_.path() / "empty");
  platform::useProgramFolderForTests(dir_.file("empty"));
  const std::string program = dir_.file("empty") + "\\rundll32.exe";
  return "exec " + program + ": " + missingFileText();
}

}  // namespace telvo::testing
