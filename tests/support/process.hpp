#pragma once
// Runs the built program as a child process with its own environment, for tests of the
// command line, signals, exit statuses and log lines.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telvo::testing {

class ChildProcess {
 public:
  // Starts `program` with `args`; `env` replaces the environment (PATH included).
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);
  ~ChildProcess();

  void signal(int sig);
  // Exit status, or nullopt if the process has not ended within the limit.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string stdoutText() const;
  std::string stderrText() const;
  // Waits until standard error holds `text`; false when the limit runs out first.
  bool waitForStderr(const std::string& text, std::chrono::milliseconds limit) const;
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::string outPath_, errPath_;
};

// How many children of `pid` are zombies (ended but not reaped).
int zombieChildren(int pid);

// The environment of the current process as a map, for tweaking.
std::map<std::string, std::string> currentEnvironment();

// Writes the service's configuration file (`configJSON`) into the home folder `home` and
// returns the current environment with HOME set to it: a service started with it reads that
// file.
std::map<std::string, std::string> environmentWithHome(const std::string& home,
                                                       const std::string& configJSON);

// Writes an executable shell script.
void writeScript(const std::string& path, const std::string& body);

}  // namespace telvo::testing
