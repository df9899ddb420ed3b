#pragma once
// The program's JSON rules, in one place, on top of nlohmann/json.
//
// A record's JSON form is declared once as a table of its fields (Schema<T>); reading and
// writing both walk that table. Parsing keeps object members in document order with
// duplicates, so that "the later duplicate wins" and "exact key before case-insensitive
// key" hold exactly.
#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "core/any_json.hpp"
#include "core/time.hpp"

namespace telvo::core::json {

// A parsed document: object members in document order, duplicates kept.
using Doc = nlohmann::ordered_json;

enum class Omit { Never, Empty };

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Omit omit;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, Omit omit = Omit::Never) {
  return {key, member, omit};
}

// Specialise with `static constexpr std::string_view name` and `static constexpr auto fields`.
template <class T>
struct Schema;

template <class T, class = void>
struct HasSchema : std::false_type {};
template <class T>
struct HasSchema<T, std::void_t<decltype(Schema<T>::fields)>> : std::true_type {};

enum class UnknownKeys { Refuse, Ignore };

// --- Parsing -------------------------------------------------------------------------

// Reads the first JSON value of a request body; what follows it is ignored. Errors:
// "EOF" when there is no value, "unexpected EOF" when it is cut short.
base::MaybeError parseFirstValue(std::string_view text, Doc& out);
// Reads a text that must hold exactly one JSON value (a file, a CAD answer).
base::MaybeError parseWhole(std::string_view text, Doc& out);

Any toAny(const Doc& doc);

// The text of a decoded value: strings as they are, numbers in shortest form, null empty;
// trimmed, and "<nil>" counts as empty.
std::string valueText(const Any& v);
// Shortest text of a double as %v prints it (exponent form below 1e-4 and from 1e6 on).
std::string formatFloatG(double d);
// Shortest text of a double as JSON writes it.
std::string formatFloatJSON(double d);

namespace detail {

struct Ctx {
  UnknownKeys unknown;
  std::string_view record;  // enclosing record, for messages
  std::string_view key;
};

std::string kindOf(const Doc& v);
base::Error typeError(const Doc& v, std::string_view type, const Ctx& ctx);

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
    return std::string(Schema<T>::name);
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
        err = decodeInto(it.value(), out.*(f.member), Ctx{ctx.unknown, Schema<T>::name, f.key});
        return true;
      };
      return std::apply([&](const auto&... f) { return (one(f) || ...); }, Schema<T>::fields);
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
      static_assert(HasSchema<T>::value, "no JSON schema for this type");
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

// --- Writing -------------------------------------------------------------------------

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
    static_assert(HasSchema<T>::value, "no JSON schema for this type");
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
        Schema<T>::fields);
    w.endObject();
  }
}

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
  } else if constexpr (HasSchema<T>::value) {
    return std::apply(
        [&](const auto&... f) { return (sameJSON(a.*(f.member), b.*(f.member)) && ...); },
        Schema<T>::fields);
  } else {
    return a == b;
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
