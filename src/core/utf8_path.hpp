#pragma once
// Paths are UTF-8 strings throughout the program. std::filesystem reads a plain string in
// the system's code page on Windows, which garbles any name beyond ASCII: every conversion
// between the two goes through these.
#include <filesystem>
#include <string>
#include <string_view>

namespace telvo::core {

inline std::filesystem::path pathFromUTF8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string pathToUTF8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace telvo::core
