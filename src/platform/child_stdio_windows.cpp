// The handles a child's standard streams get.
#include "platform/child_stdio_windows.hpp"

#include <windows.h>

namespace telvo::platform {

bool pipeFromChild(ScopedHandle& readEnd, ScopedHandle& writeEnd) {
  // TRUE makes the handles inheritable; without it CreateProcess could not pass them on.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inheritable, 0)) return false;
  readEnd.reset(read);
  writeEnd.reset(write);
  // CreatePipe made both ends inheritable. A child holding the read end too would keep the pipe
  // open after this process closed its own.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

ScopedHandle nulForChild() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return ScopedHandle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr));
}

}  // namespace telvo::platform
