// POST /v1/system/autostart: the dashboard's switch for the auto-start.
#include "autostart/autostart.hpp"

#include "core/json_schema.hpp"
#include "edge/json_body.hpp"
#include "edge/json_reply.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"

namespace telvo::localapi {

using edge::jsonError;
using edge::readJSON;
using edge::writeJSON;
namespace {

namespace json = core::json;

struct AutostartRequest {
  bool enabled = false;
};
constexpr auto jsonSchema(const AutostartRequest*) {
  return json::schema("AutostartRequest", json::field("enabled", &AutostartRequest::enabled));
}
// Reply keys in sorted order.
struct AutostartDone {
  bool enabled = false;
  bool ok = true;
};
constexpr auto jsonSchema(const AutostartDone*) {
  return json::schema("AutostartDone", json::field("enabled", &AutostartDone::enabled),
                      json::field("ok", &AutostartDone::ok));
}
struct AutostartFailed {
  std::string error;
  bool ok = false;
};
constexpr auto jsonSchema(const AutostartFailed*) {
  return json::schema("AutostartFailed", json::field("error", &AutostartFailed::error),
                      json::field("ok", &AutostartFailed::ok));
}

}  // namespace

void handleAutostart(core::App&, const Request& req, Reply& reply) {
  AutostartRequest body;
  if (auto err = readJSON(req, body)) {
    jsonError(reply, 400, err->message);
    return;
  }
  base::MaybeError err =
      body.enabled ? autostart::installWindowsAutostart() : autostart::removeWindowsAutostart();
  if (err) {
    writeJSON(reply, 422, AutostartFailed{err->message, false});
    return;
  }
  writeJSON(reply, 200, AutostartDone{body.enabled, true});
}

}  // namespace telvo::localapi
