#include "core/any_json.hpp"

#include <nlohmann/json.hpp>

namespace telvo::core {

AnyJSON::AnyJSON(json::Any value)
    : value_(value.is_null() ? nullptr : std::make_shared<const json::Any>(std::move(value))) {}

bool AnyJSON::isNull() const {
  return !value_;
}

const json::Any& AnyJSON::value() const {
  static const json::Any null;
  return value_ ? *value_ : null;
}

}  // namespace telvo::core
