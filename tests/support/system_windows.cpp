// clang-format off
// Winsock first: windows.h alone would bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <cstdlib>
#include <ctime>

#include "platform/platform.hpp"
#include "platform/scoped_handle_windows.hpp"
#include "platform/utf16.hpp"
#include "platform/windows_error.hpp"
#include "support/system.hpp"

namespace telvo::testing {

bool waitReadable(std::intptr_t socket, std::chrono::milliseconds limit) {
  WSAPOLLFD p{static_cast<SOCKET>(socket), POLLIN, 0};
  return WSAPoll(&p, 1, static_cast<INT>(std::max<long long>(0, limit.count()))) > 0;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  // The platform layer reads the Win32 environment block.
  SetEnvironmentVariableW(platform::widen(name).c_str(),
                          value ? platform::widen(*value).c_str() : nullptr);
}

std::optional<unsigned> permissionBits(const std::string&) {
  return std::nullopt;
}

bool systemHasPermissionBits() {
  return false;
}

std::string homeVariable() {
  return "USERPROFILE";
}

void setTimeZone(const std::optional<std::string>& tz) {
  // The C runtime reads TZ from its own copy of the environment, not the system's.
  _putenv_s("TZ", tz ? tz->c_str() : "");
  _tzset();
}

size_t threadsOfThisProcess() {
  const platform::ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snap) return 0;
  const DWORD self = GetCurrentProcessId();
  size_t n = 0;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = Thread32First(snap.get(), &t); more; more = Thread32Next(snap.get(), &t))
    if (t.th32OwnerProcessID == self) ++n;
  return n;
}

std::string missingFileText() {
  return platform::systemMessage(ERROR_FILE_NOT_FOUND);
}
std::string notAFolderText() {
  return platform::systemMessage(ERROR_DIRECTORY);
}

}  // namespace telvo::testing
