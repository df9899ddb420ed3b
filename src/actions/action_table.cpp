#include "actions/action_table.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/text.hpp"
#include "cad/activity_definitions.hpp"

namespace telvo::actions {

namespace {

using base::Error;

constexpr size_t kMaxActivityCodeBytes = 80;
constexpr std::string_view kBadAvailability = "availability must be available or out_of_service";

bool oneOf(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

Checked refuse(std::string message) {
  return {Error(std::move(message)), std::nullopt};
}
Checked send(cad::Body body) {
  return {std::nullopt, std::move(body)};
}

// unit.status picks its row by the value compared ignoring case, as the hint has always
// done; the busy row then wants the value lower-cased to be exactly "busy" (a long s, "ſ",
// folds to "s" but does not lower-case to it, and such a value is refused).
bool namesBusy(const core::ActionRequest& req) {
  return base::equalFold(base::trimSpace(req.Value), "busy");
}

Checked busyActivity(const CheckInput& in) {
  if (base::lowerTrim(in.req.Value) != "busy") return refuse(std::string(kBadAvailability));
  auto support = cad::activitySupported(in.app, "busy");
  if (support.known && !support.supported)
    return refuse("Busy activity is not enabled for this TELVO community");
  // Busy is an activity, not an availability, so a current call does not block it.
  return send({{"code", "busy"}});
}

Checked availability(const CheckInput& in) {
  const std::string state = base::lowerTrim(in.req.Value);
  if (!oneOf(state, {"available", "out_of_service"})) return refuse(std::string(kBadAvailability));
  if (!in.unit.CurrentCallID.empty())
    return refuse(
        "active CFS controls unit availability; update or clear the call before changing "
        "availability");
  return send({{"status", state}});
}

Checked activity(const CheckInput& in) {
  const std::string code = base::lowerTrim(in.req.Value);
  if (code.empty() || code.size() > kMaxActivityCodeBytes)
    return refuse("activity code is required");
  auto support = cad::activitySupported(in.app, code);
  if (support.known && !support.supported) {
    std::string name = code;
    std::replace(name.begin(), name.end(), '_', ' ');
    return refuse(name + " activity is not enabled for this TELVO community");
  }
  return send({{"code", code}});
}

Checked noBody(const CheckInput&) {
  return {};
}

Checked emergency(const CheckInput& in) {
  // The state is taken exactly as received.
  const std::string state = in.req.Value.empty() ? "emergency" : in.req.Value;
  if (!oneOf(state, {"emergency", "officer_down", "mayday"}))
    return refuse("invalid emergency state");
  return send({{"note", "TELVO Companion activation"}, {"state", state}});
}

Checked clearEmergency(const CheckInput&) {
  return send({{"note", "TELVO Companion clear"}, {"state", "clear"}});
}

Checked acknowledge(const CheckInput&) {
  return send({});
}

Checked progress(const CheckInput& in) {
  if (!oneOf(in.req.Value, {"en_route", "on_scene", "transporting", "at_destination"}))
    return refuse("invalid assignment progress");
  return send({{"status", in.req.Value}});
}

Checked selfClear(const CheckInput& in) {
  return send({{"note", "Cleared from TELVO Companion"}, {"unitId", in.unit.ID}});
}

// Rows of one name are tried in order.
const std::array kTable = {
    FieldAction{.name = "nav.open", .kind = ActionKind::Navigate, .route = "browser"},
    FieldAction{.name = "call.open", .kind = ActionKind::Navigate, .route = "browser"},
    FieldAction{.name = "cad.refresh", .kind = ActionKind::Refresh, .route = "state-refresh"},
    FieldAction{.name = "unit.status",
                .method = "POST",
                .path = "/v1/me/units/{unitId}/activity",
                .applies = namesBusy,
                .check = busyActivity},
    FieldAction{.name = "unit.status",
                .method = "POST",
                .path = "/v1/me/units/{unitId}/status",
                .check = availability},
    FieldAction{.name = "unit.activity",
                .method = "POST",
                .path = "/v1/me/units/{unitId}/activity",
                .check = activity},
    FieldAction{.name = "unit.activity.clear",
                .method = "DELETE",
                .path = "/v1/me/units/{unitId}/activity",
                .check = noBody},
    FieldAction{.name = "emergency.activate",
                .method = "POST",
                .path = "/v1/units/{unitId}/emergency",
                .check = emergency},
    FieldAction{.name = "emergency.clear",
                .method = "POST",
                .path = "/v1/units/{unitId}/emergency",
                .check = clearEmergency},
    FieldAction{.name = "assignment.acknowledge",
                .method = "POST",
                .path = "/v1/calls/{callId}/assignments/{unitId}/acknowledge",
                .needsAssignment = true,
                .check = acknowledge},
    FieldAction{.name = "assignment.progress",
                .method = "POST",
                .path = "/v1/calls/{callId}/assignments/{unitId}/status",
                .needsAssignment = true,
                .check = progress},
    FieldAction{.name = "assignment.clear",
                .method = "POST",
                .path = "/v1/calls/{callId}/self-clear",
                .needsAssignment = true,
                .check = selfClear},
};

}  // namespace

std::span<const FieldAction> fieldActions() {
  return kTable;
}

const FieldAction* findFieldAction(const core::ActionRequest& req) {
  for (const auto& row : kTable)
    if (row.name == req.Action && (!row.applies || row.applies(req))) return &row;
  return nullptr;
}

std::string expandPath(std::string_view pathTemplate, std::string_view unitID,
                       std::string_view callID, bool escape) {
  constexpr std::string_view kUnit = "{unitId}", kCall = "{callId}";
  const auto id = [escape](std::string_view v) {
    return escape ? base::pathSegmentEscape(v) : std::string(v);
  };
  std::string out;
  for (size_t i = 0; i < pathTemplate.size();) {
    const std::string_view rest = pathTemplate.substr(i);
    if (rest.starts_with(kUnit)) {
      out += id(unitID);
      i += kUnit.size();
    } else if (rest.starts_with(kCall)) {
      out += id(callID);
      i += kCall.size();
    } else {
      out += pathTemplate[i++];
    }
  }
  return out;
}

}  // namespace telvo::actions
