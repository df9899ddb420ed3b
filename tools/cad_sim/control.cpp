#include "control.hpp"

#include "core/json_read.hpp"
#include "core/json_write.hpp"

namespace telvo::cadsim {

namespace {

namespace json = core::json;

const Reply kOK = jsonReply(200, R"({"ok":true})");

Reply badRequest(std::string_view message) {
  return errorReply(400, "bad_request", message);
}

template <class T>
std::optional<Reply> readBody(const std::string& text, T& out) {
  json::Doc doc;
  if (auto err = json::parseWhole(text, doc)) return badRequest(err->message);
  if (!doc.is_object()) return badRequest("body must be a JSON object");
  if (auto err = json::decode(doc, out, json::UnknownKeys::Ignore)) return badRequest(err->message);
  return std::nullopt;
}

Reply putWorld(Sim& sim, const std::string& body) {
  World world;
  if (auto bad = readBody(body, world)) return *bad;
  sim.world = std::move(world);
  return jsonReply(200, json::encode(sim.world));
}

Reply scriptFailure(Sim& sim, const std::string& body) {
  ScriptedFailure fail;
  if (auto bad = readBody(body, fail)) return *bad;
  if (fail.status < 200 || fail.status > 599) return badRequest("status must be from 200 to 599");
  sim.failNext = std::move(fail);
  return kOK;
}

}  // namespace

Reply serveControl(Sim& sim, const Request& req) {
  const auto& m = req.method;
  if (req.path == "/sim/world") {
    if (m == "GET") return jsonReply(200, json::encode(sim.world));
    if (m == "PUT") return putWorld(sim, req.body);
  } else if (req.path == "/sim/revoke") {
    if (m == "POST") {
      sim.revoked = true;
      return kOK;
    }
  } else if (req.path == "/sim/fail") {
    if (m == "POST") return scriptFailure(sim, req.body);
  } else if (req.path == "/sim/requests") {
    if (m == "GET") return jsonReply(200, json::encode(sim.requests));
  } else {
    return errorReply(404, "not_found", "No such endpoint.");
  }
  return errorReply(405, "method_not_allowed", "Method not allowed.");
}

}  // namespace telvo::cadsim
