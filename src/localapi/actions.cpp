// POST /v1/actions: the one entry point of the field actions.
#include "actions/action_log.hpp"
#include "actions/perform.hpp"
#include "cad/sync.hpp"
#include "localapi/guards.hpp"
#include "localapi/handlers.hpp"
#include "localapi/json_io.hpp"

namespace telvo::localapi {

namespace {

struct ActionFailed {
  std::string error;
  bool ok = false;
  std::string route;
  core::PublicState state;
};

struct ActionDone {
  bool ok = true;
  std::string route;
  core::PublicState state;
};

}  // namespace

}  // namespace telvo::localapi

template <>
struct telvo::core::json::Schema<telvo::localapi::ActionFailed> {
  using T = telvo::localapi::ActionFailed;
  static constexpr std::string_view name = "ActionFailed";
  static constexpr auto fields =
      std::make_tuple(field("error", &T::error), field("ok", &T::ok), field("route", &T::route),
                      field("state", &T::state));
};

template <>
struct telvo::core::json::Schema<telvo::localapi::ActionDone> {
  using T = telvo::localapi::ActionDone;
  static constexpr std::string_view name = "ActionDone";
  static constexpr auto fields =
      std::make_tuple(field("ok", &T::ok), field("route", &T::route), field("state", &T::state));
};

namespace telvo::localapi {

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
