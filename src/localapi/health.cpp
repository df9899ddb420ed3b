// /v1/health: liveness and the version, for any method.
#include "core/json_schema.hpp"
#include "core/version.hpp"
#include "edge/json_reply.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"

namespace telvo::localapi {

using edge::writeJSON;

namespace {
namespace json = core::json;

struct Health {
  bool loopback = true;
  std::string status;
  std::string version;
};
constexpr auto jsonSchema(const Health*) {
  return json::schema("Health", json::field("loopback", &Health::loopback),
                      json::field("status", &Health::status),
                      json::field("version", &Health::version));
}
}  // namespace

// Uses neither the App nor the request, so the handler itself takes no lock and does no waiting,
// which suits a route that runs inline. The status is the constant "ready": the reply shows that
// requests are served, not that a CAD session exists.
void handleHealth(core::App&, const Request&, Reply& reply) {
  writeJSON(reply, 200, Health{true, "ready", std::string(core::programVersion())});
}

}  // namespace telvo::localapi
