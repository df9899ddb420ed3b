#include "actions/perform.hpp"

#include <utility>

#include "base/text.hpp"
#include "browserlink/navigate.hpp"
#include "cad/api_request.hpp"
#include "cad/sync.hpp"

namespace telvo::actions {

ResolvedAction::ResolvedAction(core::ActionRequest req, std::string receivedName,
                               const FieldAction* action, core::Selection selection)
    : req_(std::move(req)),
      receivedName_(std::move(receivedName)),
      action_(action),
      selection_(std::move(selection)) {}

ResolvedAction ResolvedAction::resolve(const core::App& app, core::ActionRequest req) {
  std::string receivedName = std::exchange(req.Action, base::lowerTrim(req.Action));
  const FieldAction* action = findFieldAction(req);
  core::Selection selection;
  // A name outside the table is refused for a missing unit first, so it selects too.
  if (!action || action->kind == ActionKind::Request)
    selection = app.currentSelection(req.UnitID, req.CallID);
  return ResolvedAction(std::move(req), action ? std::string() : std::move(receivedName), action,
                        std::move(selection));
}

std::string ResolvedAction::routeHint() const {
  if (!action_) return "";
  if (action_->kind != ActionKind::Request) return std::string(action_->route);
  return expandPath(action_->path, selection_.unit ? selection_.unit->ID : "",
                    selection_.assignment ? selection_.assignment->resolvedCallID() : "",
                    /*escape=*/false);
}

base::MaybeError ResolvedAction::perform(core::App& app) const {
  if (action_ && action_->kind == ActionKind::Navigate) return browserlink::navigate(app, req_);
  if (action_ && action_->kind == ActionKind::Refresh) {
    // A failed synchronisation shows in the snapshot; the refresh itself succeeded.
    cad::syncState(app);
    return std::nullopt;
  }
  if (selection_.error) return selection_.error;
  if (!action_) return base::Error("unsupported action " + base::quote(receivedName_));
  if (action_->needsAssignment && !selection_.assignment)
    return base::Error("no active assignment");

  const core::CADUnit& unit = *selection_.unit;
  const std::string callID = selection_.assignment ? selection_.assignment->resolvedCallID() : "";
  // An id that cannot be one segment would send the request, token and all, elsewhere.
  if (action_->path.find("{unitId}") != std::string_view::npos && !base::standsAsSegment(unit.ID))
    return base::Error("invalid unit id");
  if (action_->path.find("{callId}") != std::string_view::npos && !base::standsAsSegment(callID))
    return base::Error("invalid call id");
  Checked checked = action_->check(CheckInput{app, req_, unit});
  if (checked.refusal) return checked.refusal;
  const std::string path = expandPath(action_->path, unit.ID, callID, /*escape=*/true);
  return cad::apiRequest(app, std::string(action_->method), path, checked.body);
}

}  // namespace telvo::actions
