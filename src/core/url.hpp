#pragma once
// URL parsing with the rules browsers' peers expect: scheme lower-cased, authority split
// into user information and host (with its port, as written).
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace telvo::core {

struct URL {
  std::string scheme;  // lower case
  std::string host;    // host[:port] as written, brackets kept for IPv6
  std::string path;    // raw path, not decoded
  std::string rawQuery;
  bool opaque = false;  // scheme:rest without "//"
};

// Parses an absolute or relative URL reference; an error describes the fault.
base::MaybeError parseURL(std::string_view text, URL& out);

}  // namespace telvo::core
