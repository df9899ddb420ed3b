#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>

#include "platform/platform.hpp"
#include "support/system.hpp"

namespace telvo::testing {

bool waitReadable(std::intptr_t socket, std::chrono::milliseconds limit) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(std::max<long>(0, limit.count()))) > 0;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<unsigned> permissionBits(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

bool systemHasPermissionBits() {
  return true;
}

std::string homeVariable() {
  return "HOME";
}

void setTimeZone(const std::optional<std::string>& tz) {
  setEnv("TZ", tz);
  ::tzset();
}

size_t threadsOfThisProcess() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator{}));
}

std::string missingFileText() {
  return std::strerror(ENOENT);
}
std::string notAFolderText() {
  return std::strerror(ENOTDIR);
}

}  // namespace telvo::testing
