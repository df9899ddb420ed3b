// POST /v1/actions: the one entry point of the field actions.
#include "actions/action_log.hpp"
#include "actions/perform.hpp"
#include "base/text.hpp"
#include "cad/sync.hpp"
#include "core/json_schema.hpp"
#include "core/records.hpp"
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

struct ActionFailed {
  std::string error;
  bool ok = false;
  std::string route;
  core::PublicState state;
};
constexpr auto jsonSchema(const ActionFailed*) {
  using T = ActionFailed;
  return json::schema("ActionFailed", json::field("error", &T::error), json::field("ok", &T::ok),
                      json::field("route", &T::route), json::field("state", &T::state));
}

struct ActionDone {
  bool ok = true;
  std::string route;
  core::PublicState state;
};
constexpr auto jsonSchema(const ActionDone*) {
  using T = ActionDone;
  return json::schema("ActionDone", json::field("ok", &T::ok), json::field("route", &T::route),
                      json::field("state", &T::state));
}

}  // namespace

bool isEmergencyAction(const Request& req) {
  // A field action is a few short texts; a larger body is no press of a button.
  constexpr size_t kLaneBodyBytes = 16 << 10;
  if (req.body.size() > kLaneBodyBytes) return false;
  core::ActionRequest action;
  if (readJSON(req, action)) return false;
  const std::string name = base::lowerTrim(action.Action);
  return name == "emergency.activate" || name == "emergency.clear";
}

void handleAbandonedAction(core::App& app, const Request& req) {
  core::ActionRequest action;
  if (readJSON(req, action)) return;
  const auto resolved = actions::ResolvedAction::resolve(app, std::move(action));
  actions::recordAction(app, resolved.routeHint(), base::Error("not sent: the client had gone"),
                        resolved.request());
}

void handleAction(core::App& app, const Request& req, Reply& reply) {
  core::ActionRequest action;
  if (auto err = readJSON(req, action)) return jsonError(reply, 400, err->message);

  // One resolution of the selection serves both, so the hint names the request sent.
  const auto resolved = actions::ResolvedAction::resolve(app, std::move(action));
  const std::string route = resolved.routeHint();
  const base::MaybeError outcome = resolved.perform(app);
  actions::recordAction(app, route, outcome, resolved.request());
  if (outcome) {
    writeJSON(reply, 422, ActionFailed{outcome->message, false, route, app.publicState()});
    return;
  }
  cad::syncState(app);
  writeJSON(reply, 200, ActionDone{true, route, app.publicState()});
}

}  // namespace telvo::localapi
