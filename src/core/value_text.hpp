#pragma once
// A decoded JSON value as text, for the fields of CAD answers that may come as a string, a
// number or anything else (error codes, activity codes).
#include <string>

#include "core/any_json.hpp"

namespace telvo::core::json {

// Strings as they are, numbers in shortest form, null empty; trimmed, and "<nil>" counts
// as empty.
std::string valueText(const Any& v);

}  // namespace telvo::core::json
