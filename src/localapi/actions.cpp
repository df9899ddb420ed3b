// POST /v1/actions: the one entry point of the field actions.
#include "actions/action_log.hpp"
#include "actions/perform.hpp"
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
