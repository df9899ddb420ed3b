#pragma once
// UTF-8 inside the program, UTF-16 at every Win32 call.
#ifdef _WIN32
#include <string>
#include <string_view>

namespace telvo::platform {

// Invalid UTF-8 becomes U+FFFD, as Windows' own conversion does.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace telvo::platform
#endif
