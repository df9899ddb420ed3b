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
  // Trims and lower-cases the action's name (the one place that does), looks the action up
  // and, unless it navigates or refreshes, takes the selection.
  static ResolvedAction resolve(const core::App& app, core::ActionRequest req);

  // The request as resolved: its name trimmed and lower-cased, the other fields as received.
  const core::ActionRequest& request() const { return req_; }

  // Where the action goes, without executing it: "browser", "state-refresh", the CAD path
  // with unescaped ids (an empty segment for a missing one), or empty for an unknown action.
  // The same whether or not the action would pass its checks.
  std::string routeHint() const;

  // Checks the action and carries it out with at most one request to the CAD service.
  // Navigation goes to the browser link; cad.refresh runs a synchronisation.
  base::MaybeError perform(core::App& app) const;

 private:
  ResolvedAction(core::ActionRequest req, std::string receivedName, const FieldAction* action,
                 core::Selection selection);

  core::ActionRequest req_;
  std::string receivedName_;   // for the refusal of a name outside the table
  const FieldAction* action_;  // null: a name outside the table
  core::Selection selection_;
};

}  // namespace telvo::actions
