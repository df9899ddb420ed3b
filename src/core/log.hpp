#pragma once
#include <string_view>

namespace telvo::core {
// Writes one line to standard error: local date and time, a space, the message.
void logLine(std::string_view message);
}  // namespace telvo::core
