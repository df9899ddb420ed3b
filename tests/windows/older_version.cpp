// Linked in place of src/core/version.cpp (same objects otherwise): a companion that reports
// an older version, for the test of a newer copy taking over from a running older one.
#include "core/version.hpp"

namespace telvo::core {
std::string_view programVersion() {
  return "0.1.1";
}
}  // namespace telvo::core
