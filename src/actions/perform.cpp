#include "actions/perform.hpp"

#include <algorithm>

#include "browserlink/navigate.hpp"
#include "cad/activity_definitions.hpp"
#include "cad/cad_json.hpp"
#include "cad/sync.hpp"
#include "core/text.hpp"

namespace telvo::actions {

namespace {

using core::Error;
using core::MaybeError;

constexpr size_t kMaxActivityCodeBytes = 80;
constexpr std::string_view kNoAssignment = "no active assignment";

bool oneOf(const std::string& v, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (v == s) return true;
  return false;
}

// The checks and request of one action that needs a unit.
class UnitAction {
 public:
  UnitAction(core::App& app, const core::CADUnit& unit,
             const std::optional<core::CADAssignment>& assignment)
      : app_(app), unit_(unit), assignment_(assignment),
        unitPath_(core::pathSegmentEscape(unit.ID)) {}

  MaybeError status(const std::string& value) {
    const std::string state = core::toLower(core::trimSpace(value));
    if (state == "busy") {
      auto support = cad::activitySupported(app_, "busy");
      if (support.known && !support.supported)
        return Error("Busy activity is not enabled for this TELVO community");
      // The busy activity is not an availability change, so a current call does not block it.
      return post("/v1/me/units/" + unitPath_ + "/activity", {{"code", "busy"}});
    }
    if (state != "available" && state != "out_of_service")
      return Error("availability must be available or out_of_service");
    if (!unit_.CurrentCallID.empty())
      return Error(
          "active CFS controls unit availability; update or clear the call before changing "
          "availability");
    return post("/v1/me/units/" + unitPath_ + "/status", {{"status", state}});
  }

  MaybeError activity(const std::string& value) {
    const std::string code = core::toLower(core::trimSpace(value));
    if (code.empty() || code.size() > kMaxActivityCodeBytes) return Error("activity code is required");
    auto support = cad::activitySupported(app_, code);
    if (support.known && !support.supported) {
      std::string name = code;
      std::replace(name.begin(), name.end(), '_', ' ');
      return Error(name + " activity is not enabled for this TELVO community");
    }
    return post("/v1/me/units/" + unitPath_ + "/activity", {{"code", code}});
  }

  MaybeError clearActivity() {
    return cad::cadJSON(app_, "DELETE", "/v1/me/units/" + unitPath_ + "/activity");
  }

  MaybeError emergency(const std::string& value) {
    const std::string state = value.empty() ? "emergency" : value;
    if (!oneOf(state, {"emergency", "officer_down", "mayday"})) return Error("invalid emergency state");
    return post("/v1/units/" + unitPath_ + "/emergency",
                {{"note", "TELVO Companion activation"}, {"state", state}});
  }

  MaybeError clearEmergency() {
    return post("/v1/units/" + unitPath_ + "/emergency",
                {{"note", "TELVO Companion clear"}, {"state", "clear"}});
  }

  MaybeError acknowledge() {
    if (!assignment_) return Error(std::string(kNoAssignment));
    return post(callPath() + "/assignments/" + unitPath_ + "/acknowledge", {});
  }

  MaybeError progress(const std::string& value) {
    if (!assignment_) return Error(std::string(kNoAssignment));
    if (!oneOf(value, {"en_route", "on_scene", "transporting", "at_destination"}))
      return Error("invalid assignment progress");
    return post(callPath() + "/assignments/" + unitPath_ + "/status", {{"status", value}});
  }

  MaybeError selfClear() {
    if (!assignment_) return Error(std::string(kNoAssignment));
    return post(callPath() + "/self-clear",
                {{"note", "Cleared from TELVO Companion"}, {"unitId", unit_.ID}});
  }

 private:
  std::string callPath() const {
    return "/v1/calls/" + core::pathSegmentEscape(assignment_->resolvedCallID());
  }
  MaybeError post(const std::string& path, cad::Body body) {
    return cad::cadJSON(app_, "POST", path, std::move(body));
  }

  core::App& app_;
  const core::CADUnit& unit_;
  const std::optional<core::CADAssignment>& assignment_;
  std::string unitPath_;
};

}  // namespace

MaybeError performAction(core::App& app, const core::ActionRequest& req) {
  const std::string action = core::toLower(core::trimSpace(req.Action));
  if (action == "nav.open" || action == "call.open") return browserlink::navigate(app, req);
  if (action == "cad.refresh") {
    // A failed synchronisation shows in the snapshot; the refresh itself succeeded.
    cad::syncState(app);
    return std::nullopt;
  }

  const core::Selection sel = app.currentSelection(req.UnitID, req.CallID);
  if (sel.error) return sel.error;
  UnitAction unit(app, *sel.unit, sel.assignment);
  if (action == "unit.status") return unit.status(req.Value);
  if (action == "unit.activity") return unit.activity(req.Value);
  if (action == "unit.activity.clear") return unit.clearActivity();
  if (action == "emergency.activate") return unit.emergency(req.Value);
  if (action == "emergency.clear") return unit.clearEmergency();
  if (action == "assignment.acknowledge") return unit.acknowledge();
  if (action == "assignment.progress") return unit.progress(req.Value);
  if (action == "assignment.clear") return unit.selfClear();
  return Error("unsupported action " + core::quote(req.Action));
}

}  // namespace telvo::actions
