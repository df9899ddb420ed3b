#include "actions/handler.hpp"

#include "actions/action_log.hpp"
#include "actions/perform.hpp"
#include "actions/route_hint.hpp"
#include "cad/sync.hpp"
#include "core/text.hpp"
#include "localapi/guards.hpp"
#include "localapi/json_io.hpp"

namespace telvo::actions {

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

}  // namespace telvo::actions

template <>
struct telvo::core::json::Schema<telvo::actions::ActionFailed> {
  using T = telvo::actions::ActionFailed;
  static constexpr std::string_view name = "ActionFailed";
  static constexpr auto fields = std::make_tuple(field("error", &T::error), field("ok", &T::ok),
                                                 field("route", &T::route), field("state", &T::state));
};

template <>
struct telvo::core::json::Schema<telvo::actions::ActionDone> {
  using T = telvo::actions::ActionDone;
  static constexpr std::string_view name = "ActionDone";
  static constexpr auto fields =
      std::make_tuple(field("ok", &T::ok), field("route", &T::route), field("state", &T::state));
};

namespace telvo::actions {

void handleAction(core::App& app, const localapi::Request& req, localapi::Reply& reply) {
  core::ActionRequest action;
  if (auto err = localapi::readJSON(req, action)) return localapi::jsonError(reply, 400, err->message);
  if (core::trimSpace(action.Source).empty()) action.Source = "dashboard";

  const std::string route = actionRouteHint(app, action);
  const core::MaybeError outcome = performAction(app, action);
  recordAction(app, route, outcome, action);
  if (outcome) {
    localapi::writeJSON(reply, 422, ActionFailed{outcome->message, false, route, app.publicState()});
    return;
  }
  cad::syncState(app);
  localapi::writeJSON(reply, 200, ActionDone{true, route, app.publicState()});
}

}  // namespace telvo::actions
