#include <filesystem>

#include "platform/platform.hpp"
#include "support/fake_browser.hpp"
#include "support/process.hpp"

namespace telvo::testing {

FakeBrowser::FakeBrowser() {
  const std::string bin = dir_.file("bin"), record = dir_.file("opened");
  std::filesystem::create_directories(bin);
  writeScript(bin + "/xdg-open", "printf '%s' \"$1\" > '" + record + ".tmp' && mv '" + record +
                                     ".tmp' '" + record + "'\n");
  path_.emplace("PATH", bin + ":" + platform::getEnv("PATH").value_or(""));
}

FakeBrowser::~FakeBrowser() = default;

std::string FakeBrowser::breakIt() {
  path_.reset();
  path_.emplace("PATH", dir_.file("empty"));
  return "exec: \"xdg-open\": executable file not found in $PATH";
}

}  // namespace telvo::testing
