#include "core/log.hpp"

#include <cstdio>
#include <string>

#include "core/time.hpp"

namespace telvo::core {

void logLine(std::string_view message) {
  std::string line = formatLogStamp(std::chrono::system_clock::now());
  line += ' ';
  line += message;
  line += '\n';
  // One write call per line so that lines from several threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace telvo::core
