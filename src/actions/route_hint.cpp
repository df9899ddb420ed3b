#include "actions/route_hint.hpp"

#include "core/text.hpp"

namespace telvo::actions {

std::string actionRouteHint(const core::App& app, const core::ActionRequest& req) {
  const std::string action = core::toLower(core::trimSpace(req.Action));
  const core::Selection sel = app.currentSelection(req.UnitID, req.CallID);
  const std::string unit = sel.unit ? sel.unit->ID : "";
  const std::string call = sel.assignment ? sel.assignment->resolvedCallID() : "";

  if (action == "nav.open" || action == "call.open") return "browser";
  if (action == "cad.refresh") return "state-refresh";
  if (action == "unit.status") {
    if (core::equalFold(core::trimSpace(req.Value), "busy")) return "/v1/me/units/" + unit + "/activity";
    return "/v1/me/units/" + unit + "/status";
  }
  if (action == "unit.activity" || action == "unit.activity.clear")
    return "/v1/me/units/" + unit + "/activity";
  if (action == "emergency.activate" || action == "emergency.clear")
    return "/v1/units/" + unit + "/emergency";
  if (action == "assignment.clear") return "/v1/calls/" + call + "/self-clear";
  if (action == "assignment.progress") return "/v1/calls/" + call + "/assignments/" + unit + "/status";
  if (action == "assignment.acknowledge")
    return "/v1/calls/" + call + "/assignments/" + unit + "/acknowledge";
  return "";
}

}  // namespace telvo::actions
