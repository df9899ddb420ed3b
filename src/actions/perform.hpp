#pragma once
// Carrying out one field action: the action is looked up and its unit and assignment are
// resolved once, and both the route hint and the request sent are made from that.
#include <string>

#include "actions/action_table.hpp"
#include "base/error.hpp"
#include "core/app.hpp"

namespace telvo::actions {

class ResolvedAction {
 public:
  // Looks the action up and, unless it navigates or refreshes, takes the selection.
  static ResolvedAction resolve(const core::App& app, core::ActionRequest req);

  // Where the action goes, without executing it: "browser", "state-refresh", the CAD path
  // with unescaped ids (an empty segment for a missing one), or empty for an unknown action.
  // The same whether or not the action would pass its checks.
  std::string routeHint() const;

  // Checks the action and carries it out with at most one request to the CAD service.
  // Navigation goes to the browser link; cad.refresh runs a synchronisation.
  base::MaybeError perform(core::App& app) const;

 private:
  ResolvedAction(core::ActionRequest req, const FieldAction* action, core::Selection selection);

  core::ActionRequest req_;
  const FieldAction* action_;  // null: a name outside the table
  core::Selection selection_;
};

// One action resolved and performed.
base::MaybeError performAction(core::App& app, const core::ActionRequest& req);
// One action resolved for its hint only.
std::string actionRouteHint(const core::App& app, const core::ActionRequest& req);

}  // namespace telvo::actions
