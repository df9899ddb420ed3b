#pragma once
#include <string_view>

namespace telvo::core {
inline constexpr std::string_view kVersion = "0.1.2";
inline constexpr std::string_view kDashboardURL = "http://127.0.0.1:17891/";
}  // namespace telvo::core
