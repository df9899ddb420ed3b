#pragma once
// Header fields as the test clients and the fake CAD service keep them: in the order received,
// looked up by name without regard to ASCII case.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvo::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first field of that name, or null when there is none.
inline const std::string* findHeader(const HeaderList& headers, std::string_view name) {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [&](char a, char b) {
          return lower(static_cast<unsigned char>(a)) == lower(static_cast<unsigned char>(b));
        }))
      return &v;
  return nullptr;
}

}  // namespace telvo::testing
