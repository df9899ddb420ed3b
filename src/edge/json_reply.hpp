#pragma once
// Writing JSON replies by the program's JSON rules.
#include <string>
#include <utility>

#include "core/json_schema.hpp"
#include "core/json_write.hpp"
#include "edge/http.hpp"

namespace telvo::edge {

struct ErrorReply {
  std::string error;
};
constexpr auto jsonSchema(const ErrorReply*) {
  return core::json::schema("ErrorReply", core::json::field("error", &ErrorReply::error));
}

// A reply of JSON already encoded by the JSON rules, its newline included.
inline void writeEncodedJSON(Reply& reply, int status, std::string encoded) {
  reply.set("Content-Type", "application/json; charset=utf-8");
  reply.set("Cache-Control", "no-store");
  reply.status = status;
  reply.body = std::move(encoded);
}

template <class T>
void writeJSON(Reply& reply, int status, const T& value) {
  std::string body = core::json::encode(value);
  body += '\n';
  writeEncodedJSON(reply, status, std::move(body));
}

inline void jsonError(Reply& reply, int status, std::string message) {
  writeJSON(reply, status, ErrorReply{std::move(message)});
}

}  // namespace telvo::edge
