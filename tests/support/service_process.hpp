#pragma once
// The built program as a child process, serving on a free port with a home folder of its
// own: for tests of what only the whole process shows (limits, standard streams, stopping).
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "support/app_fixture.hpp"
#include "support/process.hpp"

namespace telvo::testing {

struct ServiceOptions {
  // Shell text around the start, which runs `sh -c 'PREFIX exec "$0" --background SUFFIX'`:
  // a lowered limit ("ulimit -n 64 &&") or closed streams ("<&- >&- 2>&-").
  std::string prefix{}, suffix{};
  // Variables added to the environment (HOME is the service's own folder).
  std::map<std::string, std::string> env{};
};

class ServiceProcess {
 public:
  explicit ServiceProcess(ServiceOptions options = {});

  unsigned short port() const { return port_; }
  ChildProcess& process() { return *child_; }
  const TempDir& home() const { return home_; }
  // Waits until /v1/health answers 200; false when the time runs out.
  bool waitReady(std::chrono::milliseconds limit);
  // Hands a session on the CAD service at `cadURL` over and waits until a unit is selected;
  // false, with the reason in `why`, when that does not happen within the limit.
  bool signIn(const std::string& cadURL, std::chrono::milliseconds limit, std::string& why);
  // The process's resident memory in KiB and its open descriptors, from /proc.
  long residentKiB() const;
  int openDescriptors() const;

 private:
  TempDir home_;
  unsigned short port_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace telvo::testing
