#pragma once
// The log file for when standard error leads nowhere (a Windows program started at sign-in,
// a program started with standard error closed):
// it never grows past its limit, and keeps one older file when it rolls over.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "platform/platform.hpp"

namespace telvo::core {

class RollingLogFile {
 public:
  // `older` receives the file when the next line would take it past `limit` bytes.
  RollingLogFile(std::string path, std::string older, uint64_t limit);
  // Failures are dropped: the log has nowhere to report them.
  void append(std::string_view line);

 private:
  bool openLocked() REQUIRES(mu_);

  base::Mutex mu_;
  // Set at construction, read only.
  const std::string path_, older_;
  const uint64_t limit_;
  uint64_t length_ GUARDED_BY(mu_) = 0;
  platform::File file_ GUARDED_BY(mu_);
  bool open_ GUARDED_BY(mu_) = false;
};

// companion.log in platform::logFolder(), with companion.old.log beside it; empty when there
// is no such folder.
std::string logFilePath();
std::string olderLogFilePath();

}  // namespace telvo::core
