#pragma once
// Errors travel as values; their text reaches replies, lastError and the log unchanged.
#include <optional>
#include <string>
#include <utility>

namespace telvo::base {

struct Error {
  std::string message;
  explicit Error(std::string m) : message(std::move(m)) {}
};

// nullopt means success.
using MaybeError = std::optional<Error>;

}  // namespace telvo::base
