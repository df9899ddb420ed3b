#pragma once
// The C++ types that stand for JSON arrays, objects and values that may be absent, as the
// reader, the writer and the comparison of records tell them apart.
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace telvo::core::json::detail {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};

}  // namespace telvo::core::json::detail
