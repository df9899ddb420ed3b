#pragma once
// A stand-in for the default browser: it records the address it was asked to open. On
// Linux a fake xdg-open goes first on PATH; on Windows the service runs a fake rundll32.exe
// in place of the system's. Either way only while the fake lives.
#include <optional>
#include <string>

#include "support/app_fixture.hpp"
#include "support/system.hpp"

namespace telvo::testing {

class FakeBrowser {
 public:
  FakeBrowser();
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // The address opened next; it starts detached, so this waits (up to 10 s) for its record.
  std::string opened();
  // True when nothing was opened within 300 ms.
  bool nothingOpened();
  // From now on the browser cannot be started; returns the error the opener then gives.
  std::string breakIt();

 private:
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

}  // namespace telvo::testing
