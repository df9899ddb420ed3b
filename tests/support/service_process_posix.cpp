#include <filesystem>
#include <fstream>
#include <thread>

#include "support/http_client.hpp"
#include "support/service_process.hpp"

namespace telvo::testing {

ServiceProcess::ServiceProcess(ServiceOptions options) : port_(freePort()) {
  auto env = environmentWithHome(
      home_.path().string(),
      R"({"listen":"127.0.0.1:)" + std::to_string(port_) + R"(","pollIntervalMs":500})");
  for (const auto& [k, v] : options.env) env[k] = v;
  child_ = std::make_unique<ChildProcess>(
      "/bin/sh",
      std::vector<std::string>{"-c", options.prefix + " exec \"$0\" --background " + options.suffix,
                               TELVO_BINARY},
      env);
}

bool ServiceProcess::waitReady(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      if (fetch(port_, "GET", "/v1/health").status == 200) return true;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool ServiceProcess::signIn(const std::string& cadURL, std::chrono::milliseconds limit,
                            std::string& why) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!waitReady(limit)) {
    why = "not ready: " + child_->stderrText();
    return false;
  }
  auto reply = postJSON(
      port_, "/v1/auth/handoff",
      R"({"apiBaseUrl":")" + cadURL + R"(","accessToken":"service-token-0123456789abcdef"})");
  if (reply.status != 200) {
    why = "handoff: " + std::to_string(reply.status) + " " + reply.body;
    return false;
  }
  while (std::chrono::steady_clock::now() < deadline) {
    why = fetch(port_, "GET", "/v1/state").body;
    if (why.find(R"("selectedUnit":{)") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

long ServiceProcess::residentKiB() const {
  std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int ServiceProcess::openDescriptors() const {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(
           "/proc/" + std::to_string(child_->pid()) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace telvo::testing
