#pragma once
// Reading JSON request bodies and writing JSON replies by the program's JSON rules.
#include <string>

#include "base/text.hpp"
#include "core/json.hpp"
#include "core/record_fields.hpp"
#include "localapi/http.hpp"

namespace telvo::localapi {

inline constexpr size_t kMaxBodyBytes = 1 << 20;

struct ErrorReply {
  std::string error;
};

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

// Decodes the first JSON value of the body (already cut at 1 MiB by the server) into a
// record, refusing keys that it lacks.
template <class T>
base::MaybeError readJSON(const Request& req, T& dst) {
  if (!base::toLower(req.header("Content-Type")).starts_with("application/json"))
    return base::Error("content-type must be application/json");
  core::json::Doc doc;
  if (auto err = core::json::parseFirstValue(req.body, doc)) return err;
  return core::json::decode(doc, dst, core::json::UnknownKeys::Refuse);
}

}  // namespace telvo::localapi

template <>
struct telvo::core::json::Schema<telvo::localapi::ErrorReply> {
  static constexpr std::string_view name = "ErrorReply";
  static constexpr auto fields =
      std::make_tuple(field("error", &telvo::localapi::ErrorReply::error));
};
