#include "actions/action_log.hpp"

#include "base/text.hpp"

namespace telvo::actions {

void recordAction(core::App& app, const std::string& route, const base::MaybeError& outcome,
                  const core::ActionRequest& req) {
  core::ActionLog entry;
  entry.At = core::Time::now();
  entry.Source = base::lowerTrim(req.Source);
  if (entry.Source.empty()) entry.Source = "dashboard";
  entry.Action = req.Action;
  entry.Value = base::trimSpace(req.Value);
  entry.Route = route;
  entry.UnitID = req.UnitID;
  entry.CallID = req.CallID;
  entry.Success = !outcome;
  if (outcome) entry.Error = outcome->message;

  core::WriteLock lock(app.mu);
  app.actionLog.push_back(std::move(entry));
  if (app.actionLog.size() > core::kActionLogLimit)
    app.actionLog.erase(app.actionLog.begin(),
                        app.actionLog.end() - static_cast<long>(core::kActionLogLimit));
}

}  // namespace telvo::actions
