#include "support/fake_browser.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace telvo::testing {

using namespace std::chrono_literals;

std::string FakeBrowser::opened() {
  const std::string record = dir_.file("opened");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // On Windows the record shows while its writer still holds it open from the rename, and
  // cannot be read until it lets go: wait until it opens, not just until it is there.
  std::string url;
  for (;;) {
    std::ifstream in(record, std::ios::binary);
    if (in) {
      url.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return "";
    std::this_thread::sleep_for(5ms);
  }
  std::error_code ec;
  while (!std::filesystem::remove(record, ec) && ec && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  return url;
}

bool FakeBrowser::nothingOpened() {
  std::this_thread::sleep_for(300ms);
  return !std::filesystem::exists(dir_.file("opened"));
}

}  // namespace telvo::testing
