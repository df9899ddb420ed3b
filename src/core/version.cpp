#include "core/version.hpp"

namespace telvo::core {
std::string_view programVersion() {
  return kVersion;
}
}  // namespace telvo::core
