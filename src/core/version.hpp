#pragma once
#include <string_view>

namespace telvo::core {
inline constexpr std::string_view kVersion = "0.1.2";

// The version this program reports (--version, the log, /v1/health, the snapshot): kVersion.
// Defined alone in version.cpp, so that a test program can be linked from the same objects
// with a definition of its own, to play an older release.
std::string_view programVersion();
}  // namespace telvo::core
