#pragma once
// A stand-in for the Windows `reg` tool: it keeps the values it is given in a file and logs
// every argument vector it is called with. On Linux tests put binDir() first on PATH; on
// Windows the service runs it in place of the system's reg.exe while the fake lives.
#include <string>
#include <vector>

#include "support/app_fixture.hpp"

namespace telvo::testing {

// Ends each call's arguments in the fake's log of calls.
inline constexpr const char* kCallEnd = "--end of call--";

class FakeReg {
 public:
  FakeReg();
  ~FakeReg();
  FakeReg(const FakeReg&) = delete;
  FakeReg& operator=(const FakeReg&) = delete;
  // The folder holding the `reg` script.
  std::string binDir() const { return dir_.file("bin"); }
  // Every call's arguments, in order.
  std::vector<std::vector<std::string>> calls() const;
  // Stored values, one line each: key\name, a tab, the type, a tab, the data.
  std::string registry() const;
  // From now on every call prints `output` and ends with `status`.
  void failWith(int status, const std::string& output);

 private:
  TempDir dir_;
};

}  // namespace telvo::testing
