#pragma once
// Reading JSON request bodies by the program's JSON rules.
#include "base/error.hpp"
#include "base/text.hpp"
#include "core/json_read.hpp"
#include "edge/http.hpp"

namespace telvo::edge {

// Decodes the first JSON value of the body (already cut at kMaxBodyBytes by the server) into
// a record, refusing keys that it lacks.
template <class T>
base::MaybeError readJSON(const Request& req, T& dst) {
  if (!base::toLower(req.header("Content-Type")).starts_with("application/json"))
    return base::Error("content-type must be application/json");
  core::json::Doc doc;
  if (auto err = core::json::parseFirstValue(req.body, doc)) return err;
  return core::json::decode(doc, dst, core::json::UnknownKeys::Refuse);
}

}  // namespace telvo::edge
