#pragma once
#include <string_view>

namespace telvo::core {
// Writes one line to standard error: local date and time, a space, the message. Without
// a standard error (a Windows program started at sign-in) the line goes to the log file of
// core/log_file.hpp instead.
void logLine(std::string_view message);
}  // namespace telvo::core
