#pragma once
// The handles a child process gets as its standard streams, shared by the platform layer's
// runProcess and the console twin.
#ifdef _WIN32
#include "platform/scoped_handle_windows.hpp"

namespace telvo::platform {

// A pipe whose write end a child may inherit; the read end stays this process's own. False
// (GetLastError says why) when it cannot be made.
bool pipeFromChild(ScopedHandle& readEnd, ScopedHandle& writeEnd);
// The NUL device, readable and inheritable: a standard input that is at its end at once.
// When it cannot be opened the result holds nothing and get() is INVALID_HANDLE_VALUE.
ScopedHandle nulForChild();

}  // namespace telvo::platform
#endif
