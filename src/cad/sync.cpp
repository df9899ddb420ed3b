#include "cad/sync.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.hpp"
#include "cad/activity_definitions.hpp"
#include "cad/api_request.hpp"
#include "cad/selection.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"

namespace telvo::cad {

namespace {

// Stores how this synchronisation ended and gives the log lines it calls for.
std::vector<std::string> outcomeLinesLocked(core::App& app, core::SyncOutcome outcome,
                                            const std::string& error) REQUIRES(app.mu) {
  const core::SyncOutcome before = std::exchange(app.lastSyncOutcome, outcome);
  if (outcome == core::SyncOutcome::SessionEnded && before != outcome)
    app.endedSessionRenewed = false;
  return app.syncLog.record(before, outcome, error, core::SyncLog::Clock::now());
}

void writeLines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) core::logLine(line);
}

// The outcome of a failed synchronisation: the last good data stays in place.
std::vector<std::string> setSyncErrorLocked(core::App& app, const base::Error& error)
    REQUIRES(app.mu) {
  app.lastError = error.message;
  app.cadConnected = false;
  // The request client has just marked a 401 as the end of the session.
  const bool ended = !app.authenticated && error.message.rfind(kSessionEndedPrefix, 0) == 0;
  return outcomeLinesLocked(
      app, ended ? core::SyncOutcome::SessionEnded : core::SyncOutcome::Failed, error.message);
}

// Records the failure of a synchronisation whose requests carried `token`, unless a handoff
// has stored another token since: the new session's state is not the old one's to spoil.
void setSyncErrorIfCurrent(core::App& app, const base::Error& error, const std::string& token) {
  std::vector<std::string> lines;
  {
    core::WriteLock lock(app.mu);
    if (app.session.AccessToken != token) return;
    lines = setSyncErrorLocked(app, error);
  }
  writeLines(lines);
}

}  // namespace

void setSyncError(core::App& app, const base::Error& error) {
  std::vector<std::string> lines;
  {
    core::WriteLock lock(app.mu);
    lines = setSyncErrorLocked(app, error);
  }
  writeLines(lines);
}

void syncState(core::App& app) {
  // Every request of this synchronisation carries the session read here.
  const RequestSession session = requestSession(app);
  if (session.base.empty() || session.token.empty()) return;

  std::vector<core::CADUnit> units;
  if (auto err = apiRequest(app, session, "GET", "/v1/me/units", std::nullopt, &units)) {
    setSyncErrorIfCurrent(app, *err, session.token);
    return;
  }
  std::vector<core::CADAssignment> assignments;
  if (auto err =
          apiRequest(app, session, "GET", "/v1/me/assignments", std::nullopt, &assignments)) {
    setSyncErrorIfCurrent(app, *err, session.token);
    return;
  }
  // Equal priorities keep the service's order.
  std::stable_sort(assignments.begin(), assignments.end(),
                   [](const auto& a, const auto& b) { return a.Priority < b.Priority; });

  std::vector<RawObject> raw;
  std::vector<core::CADActivityDefinition> definitions;
  bool definitionsLoaded = false;
  // A failed definitions load is not recorded: activity checks are skipped instead.
  if (!apiRequest(app, session, "GET", "/v1/dispatch/activity-definitions", std::nullopt, &raw)) {
    definitions = normalizeActivityDefinitions(raw);
    definitionsLoaded = true;
  }

  const core::Time now = core::Time::now();
  std::string unitID;
  std::vector<std::string> lines;
  {
    core::WriteLock lock(app.mu);
    lines = outcomeLinesLocked(app, core::SyncOutcome::Ok, {});
    app.units = std::move(units);
    app.assignments = std::move(assignments);
    app.activityDefinitions = std::move(definitions);
    app.activityDefinitionsLoaded = definitionsLoaded;
    app.authenticated = true;
    app.cadConnected = true;
    app.lastSync = now;
    app.lastError.clear();
    selectStateLocked(app);
    if (app.selectedUnit) unitID = app.selectedUnit->ID;
    app.currentActivity.reset();
  }
  writeLines(lines);
  // No request for an id that cannot be one path segment (an empty one included).
  if (!base::standsAsSegment(unitID)) return;

  std::optional<core::CADActivity> activity;
  const std::string path = "/v1/me/units/" + base::pathSegmentEscape(unitID) + "/activity";
  if (apiRequest(app, session, "GET", path, std::nullopt, &activity)) return;
  core::WriteLock lock(app.mu);
  app.currentActivity = std::move(activity);
}

}  // namespace telvo::cad
