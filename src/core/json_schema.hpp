#pragma once
// A record's JSON form, declared once as a table of its fields; reading (core/json_read.hpp),
// writing (core/json_write.hpp) and comparing (core/json_compare.hpp) all walk that table.
// Only the vocabulary is here, without the JSON library, so that the headers that declare
// records can include it.
//
// A record's table sits right after its struct, in the struct's own namespace, as a
// constexpr function that argument-dependent lookup finds by the record's pointer type:
//
//   struct Health {
//     bool loopback = true;
//     std::string status;
//   };
//   constexpr auto jsonSchema(const Health*) {
//     return json::schema("Health", json::field("loopback", &Health::loopback),
//                         json::field("status", &Health::status));
//   }
//
// The name is the one decoding errors give ("into field Health.status"). Fields are written
// in the order of the table. A struct derived from a record would find its base's table
// (the pointer converts): give it its own.
#include <string_view>
#include <tuple>

namespace telvo::core::json {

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

template <class... Fields>
struct Schema {
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr Schema<Fields...> schema(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

template <class T>
concept HasSchema = requires(const T* record) {
  jsonSchema(record);
};

// T's table as a compile-time constant, so that encoding a record (the /v1/state snapshot
// on every change) walks it without looking anything up.
template <HasSchema T>
inline constexpr auto schemaOf = jsonSchema(static_cast<const T*>(nullptr));

}  // namespace telvo::core::json
