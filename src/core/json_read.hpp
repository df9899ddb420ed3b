#pragma once
// Reading JSON by the program's rules, on top of nlohmann/json: parsing a text, and decoding
// the parsed document into records by their field tables (core/json_schema.hpp). Parsing
// keeps object members in document order with duplicates, so that "the later duplicate
// wins" and "exact key before case-insensitive key" hold exactly.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/text.hpp"
#include "core/any_json.hpp"
#include "core/json_kinds.hpp"
#include "core/json_schema.hpp"

namespace telvo::core::json {

// A parsed document: object members in document order, duplicates kept.
using Doc = nlohmann::ordered_json;

enum class UnknownKeys { Refuse, Ignore };

// Reads the first JSON value of a request body; what follows it is ignored. Errors:
// "EOF" when there is no value, "unexpected EOF" when it is cut short.
base::MaybeError parseFirstValue(std::string_view text, Doc& out);
// Reads a text that must hold exactly one JSON value (a file, a CAD answer).
base::MaybeError parseWhole(std::string_view text, Doc& out);

Any toAny(const Doc& doc);

namespace detail {

struct Ctx {
  UnknownKeys unknown;
  std::string_view record;  // enclosing record, for messages
  std::string_view key;
};

std::string kindOf(const Doc& v);
base::Error typeError(const Doc& v, std::string_view type, const Ctx& ctx);

template <class T>
std::string typeName() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (IsVector<T>::value)
    return "[]" + typeName<typename T::value_type>();
  else if constexpr (IsOptional<T>::value)
    return typeName<typename T::value_type>();
  else if constexpr (IsMap<T>::value)
    return "map[string]" + typeName<typename T::mapped_type>();
  else if constexpr (std::is_same_v<T, Any> || std::is_same_v<T, AnyJSON>)
    return "any";
  else
    return std::string(schemaOf<T>.name);
}

template <class T>
base::MaybeError decodeInto(const Doc& v, T& out, Ctx ctx);

template <class T>
base::MaybeError decodeRecord(const Doc& v, T& out, Ctx ctx) {
  if (!v.is_object()) return typeError(v, typeName<T>(), ctx);
  base::MaybeError err;
  for (auto it = v.begin(); it != v.end() && !err; ++it) {
    const std::string& key = it.key();
    const auto tryMatch = [&](bool exact) {
      const auto one = [&](const auto& f) {
        if (exact ? f.key != key : !base::equalFold(f.key, key)) return false;
        err = decodeInto(it.value(), out.*(f.member), Ctx{ctx.unknown, schemaOf<T>.name, f.key});
        return true;
      };
      return std::apply([&](const auto&... f) { return (one(f) || ...); }, schemaOf<T>.fields);
    };
    if (tryMatch(true) || tryMatch(false)) continue;
    if (ctx.unknown == UnknownKeys::Refuse)
      err = base::Error("json: unknown field " + base::quote(key));
  }
  return err;
}

template <class T>
base::MaybeError decodeInto(const Doc& v, T& out, Ctx ctx) {
  if constexpr (std::is_same_v<T, Any>) {
    out = toAny(v);
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, AnyJSON>) {
    out = AnyJSON(toAny(v));
    return std::nullopt;
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return std::nullopt;
    }
    out.emplace();
    return decodeInto(v, *out, ctx);
  } else {
    // Null leaves the destination as it was.
    if (v.is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return typeError(v, "string", ctx);
      out = v.template get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return typeError(v, "bool", ctx);
      out = v.template get<bool>();
    } else if constexpr (std::is_same_v<T, int64_t>) {
      if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.template get<int64_t>();
      } else if (v.is_number_unsigned() &&
                 v.template get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        out = static_cast<int64_t>(v.template get<uint64_t>());
      } else {
        return typeError(v, "int64", ctx);
      }
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return typeError(v, typeName<T>(), ctx);
      T fresh;
      fresh.reserve(v.size());
      for (const auto& el : v) {
        fresh.emplace_back();
        if (auto err = decodeInto(el, fresh.back(), ctx)) return err;
      }
      out = std::move(fresh);
    } else if constexpr (IsMap<T>::value) {
      if (!v.is_object()) return typeError(v, typeName<T>(), ctx);
      T fresh;
      for (auto it = v.begin(); it != v.end(); ++it) {
        typename T::mapped_type value{};
        if (auto err = decodeInto(it.value(), value, ctx)) return err;
        fresh[it.key()] = std::move(value);  // a later duplicate wins
      }
      out = std::move(fresh);
    } else {
      static_assert(HasSchema<T>, "no JSON schema for this type");
      return decodeRecord(v, out, ctx);
    }
    return std::nullopt;
  }
}

}  // namespace detail

// Decodes a parsed document into a destination, by the record tables.
template <class T>
base::MaybeError decode(const Doc& doc, T& out, UnknownKeys unknown) {
  return detail::decodeInto(doc, out, detail::Ctx{unknown, {}, {}});
}

}  // namespace telvo::core::json
