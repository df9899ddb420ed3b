#include "support/fake_browser.hpp"

#include <filesystem>
#include <thread>

namespace telvo::testing {

using namespace std::chrono_literals;

std::string FakeBrowser::opened() {
  const std::string record = dir_.file("opened");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::string url = readFile(record);
  std::filesystem::remove(record);
  return url;
}

bool FakeBrowser::nothingOpened() {
  std::this_thread::sleep_for(300ms);
  return !std::filesystem::exists(dir_.file("opened"));
}

}  // namespace telvo::testing
