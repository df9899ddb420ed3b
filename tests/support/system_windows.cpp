// clang-format off
// Winsock first: windows.h alone would bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "platform/platform.hpp"
#include "platform/utf16.hpp"
#include "support/system.hpp"

namespace telvo::testing {

namespace {

std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? platform::narrow(std::wstring_view(buf, n)) : "";
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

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

std::string missingFileText() {
  return systemText(ERROR_FILE_NOT_FOUND);
}
std::string notAFolderText() {
  return systemText(ERROR_DIRECTORY);
}

}  // namespace telvo::testing
