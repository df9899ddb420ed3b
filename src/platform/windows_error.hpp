#pragma once
// The system's words for a Win32 error code, shared by the Windows files of this folder.
#ifdef _WIN32
#include <string>

namespace telvo::platform {

// The description of `code` (a GetLastError or WSA value), without its line break.
std::string systemMessage(unsigned long code);

}  // namespace telvo::platform
#endif
