#include "core/log.hpp"

#include <cstdio>
#include <string>

#include "core/log_file.hpp"
#include "core/time.hpp"
#include "platform/platform.hpp"

namespace telvo::core {

namespace {
constexpr uint64_t kLogFileLimit = 1024 * 1024;
}  // namespace

void logLine(std::string_view message) {
  std::string line = formatLogStamp(std::chrono::system_clock::now());
  line += ' ';
  line += message;
  line += '\n';
  // A program started at sign-in has no standard error: its lines go to a file that a
  // supporter can find.
  static const bool toStderr = platform::standardErrorOpen();
  if (!toStderr) {
    static RollingLogFile file(logFilePath(), olderLogFilePath(), kLogFileLimit);
    file.append(line);
    return;
  }
  // One write call per line so that lines from several threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace telvo::core
