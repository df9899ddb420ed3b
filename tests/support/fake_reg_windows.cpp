#include <filesystem>

#include "platform/platform.hpp"
#include "support/fake_reg.hpp"

namespace telvo::testing {

// The stand-in is tests/support/programs/fake_reg.cpp, copied into this fake's own folder;
// the service runs it in place of the system's reg.exe while this fake lives.
FakeReg::FakeReg() {
  std::filesystem::create_directories(dir_.path() / "bin");
  std::filesystem::copy_file(std::filesystem::path(TELVO_FAKE_PROGRAMS) / "reg.exe",
                             dir_.path() / "bin" / "reg.exe");
  platform::useProgramFolderForTests(binDir());
}

FakeReg::~FakeReg() {
  platform::useProgramFolderForTests("");
}

}  // namespace telvo::testing
