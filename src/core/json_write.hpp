#pragma once
// Writing JSON by the program's rules, by the records' field tables (core/json_schema.hpp),
// without the parser: what a handler that only replies needs.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/any_json.hpp"
#include "core/json_kinds.hpp"
#include "core/json_schema.hpp"
#include "core/time.hpp"

namespace telvo::core::json {

// Writes JSON by the program's rules: <, >, &, U+2028 and U+2029 escaped, invalid UTF-8
// replaced by U+FFFD, numbers in Go-compatible shortest form. With an indent, every
// member goes on its own line.
class Writer {
 public:
  explicit Writer(std::string& out, std::string_view indent = {}) : out_(out), indent_(indent) {}
  void beginObject();
  void endObject();
  void key(std::string_view k);
  void beginArray();
  void endArray();
  void string(std::string_view s);
  void integer(int64_t v);
  void number(double v);
  void boolean(bool v);
  void null();
  void any(const Any& v);

 private:
  void beforeValue();
  void newline();
  std::string& out_;
  std::string indent_;
  std::vector<bool> empty_;
  bool afterKey_ = false;
};

// Appends s as a JSON string, quotes included.
void writeEscaped(std::string& out, std::string_view s);

namespace detail {

template <class M>
bool isEmpty(const M& v) {
  if constexpr (std::is_same_v<M, std::string> || IsVector<M>::value || IsMap<M>::value)
    return v.empty();
  else if constexpr (IsOptional<M>::value)
    return !v.has_value();
  else if constexpr (std::is_same_v<M, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<M>)
    return v == 0;
  else if constexpr (std::is_same_v<M, Any>)
    return v.is_null();
  else if constexpr (std::is_same_v<M, AnyJSON>)
    return v.isNull();
  else
    return false;  // records and times are never left out
}

}  // namespace detail

template <class T>
void writeValue(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.integer(static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(v);
  } else if constexpr (std::is_same_v<T, Time>) {
    w.string(formatRFC3339Local(v.wall));
  } else if constexpr (std::is_same_v<T, Any>) {
    w.any(v);
  } else if constexpr (std::is_same_v<T, AnyJSON>) {
    w.any(v.value());
  } else if constexpr (detail::IsOptional<T>::value) {
    if (v) {
      writeValue(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::IsVector<T>::value) {
    w.beginArray();
    for (const auto& el : v) writeValue(w, el);
    w.endArray();
  } else if constexpr (detail::IsMap<T>::value) {
    w.beginObject();
    for (const auto& [k, el] : v) {
      w.key(k);
      writeValue(w, el);
    }
    w.endObject();
  } else {
    static_assert(HasSchema<T>, "no JSON schema for this type");
    w.beginObject();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& member = v.*(f.member);
                if (f.omit == Omit::Empty && detail::isEmpty(member)) return;
                w.key(f.key);
                writeValue(w, member);
              }(),
              ...);
        },
        schemaOf<T>.fields);
    w.endObject();
  }
}

// Compact encoding, without a trailing newline.
template <class T>
std::string encode(const T& v) {
  std::string out;
  Writer w(out);
  writeValue(w, v);
  return out;
}

// Indented encoding (two spaces a level), without a trailing newline.
template <class T>
std::string encodeIndented(const T& v) {
  std::string out;
  Writer w(out, "  ");
  writeValue(w, v);
  return out;
}

}  // namespace telvo::core::json
