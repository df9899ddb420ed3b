#include "support/cad_sim_process.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace telvo::testing {

CADSimProcess::CADSimProcess(const std::vector<std::string>& args) {
  std::vector<std::string> all{"--listen", "127.0.0.1:0"};
  all.insert(all.end(), args.begin(), args.end());
  child_ = std::make_unique<ChildProcess>(TELVO_CAD_SIM, all, currentEnvironment());
  const std::string prefix = "listening on http://127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::string out = child_->stdoutText();
    const auto at = out.find(prefix);
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      port_ = static_cast<unsigned short>(std::stoi(out.substr(at + prefix.size())));
      return;
    }
    if (child_->wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("telvo-cad-sim did not start: " + child_->stderrText());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string CADSimProcess::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace telvo::testing
