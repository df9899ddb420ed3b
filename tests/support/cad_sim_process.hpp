#pragma once
// Runs the CAD simulator (telvo-cad-sim) as a child process on a free loopback port.
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace telvo::testing {

class CADSimProcess {
 public:
  // Starts the simulator with `--listen 127.0.0.1:0` and `args`, and waits for the line
  // that names its port; throws when it does not come within 10 s.
  explicit CADSimProcess(const std::vector<std::string>& args = {"--no-handoff"});

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string baseURL() const;
  ChildProcess& process() { return *child_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  unsigned short port_ = 0;
};

}  // namespace telvo::testing
