#pragma once
// Comparing values as JSON would write them, by the records' field tables
// (core/json_schema.hpp), without encoding either.
#include <algorithm>
#include <tuple>
#include <type_traits>

#include "core/any_json.hpp"
#include "core/json_kinds.hpp"
#include "core/json_schema.hpp"
#include "core/time.hpp"

namespace telvo::core::json {

// True when the two values are written alike: same types, same numbers to the bit (so 0
// and -0 differ), same object keys in the same order.
bool sameAny(const Any& a, const Any& b);

// True when `a` and `b` encode to the same JSON, by the same field tables; cheaper than
// encoding both. Fields that are left out when empty are compared all the same.
template <class T>
bool sameJSON(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, Time>) {
    return a.wall == b.wall;
  } else if constexpr (std::is_same_v<T, Any>) {
    return sameAny(a, b);
  } else if constexpr (std::is_same_v<T, AnyJSON>) {
    return sameAny(a.value(), b.value());
  } else if constexpr (detail::IsOptional<T>::value) {
    return a.has_value() == b.has_value() && (!a || sameJSON(*a, *b));
  } else if constexpr (detail::IsVector<T>::value) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const auto& x, const auto& y) { return sameJSON(x, y); });
  } else if constexpr (detail::IsMap<T>::value) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
             return x.first == y.first && sameJSON(x.second, y.second);
           });
  } else if constexpr (HasSchema<T>) {
    return std::apply(
        [&](const auto&... f) { return (sameJSON(a.*(f.member), b.*(f.member)) && ...); },
        schemaOf<T>.fields);
  } else {
    return a == b;
  }
}

}  // namespace telvo::core::json
