#include "core/app.hpp"

#include <chrono>

#include "core/version.hpp"

namespace telvo::core {

std::unique_ptr<App> newApp(Config config, std::string configPath,
                            std::shared_ptr<HttpClient> httpClient) {
  auto app = std::make_unique<App>();
  {
    // Nobody else sees the App yet; the lock costs nothing and keeps the rule whole.
    WriteLock lock(app->mu);
    app->config = std::move(config);
  }
  app->configPath = std::move(configPath);
  app->httpClient = std::move(httpClient);
  return app;
}

namespace {

std::int64_t sessionAgeSecondsShared(const App& app) REQUIRES_SHARED(app.mu) {
  if (app.session.LastHandoff.isZero()) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(app.session.LastHandoff.elapsed())
      .count();
}

bool streamDeckConnectedShared(const App& app) REQUIRES_SHARED(app.mu) {
  return app.streamDeckLastSeen && app.streamDeckLastSeen->elapsed() < std::chrono::seconds(6);
}

}  // namespace

StateKey App::stateKey() const {
  ReadLock lock(mu);
  return {mu.generation(), sessionAgeSecondsShared(*this), streamDeckConnectedShared(*this)};
}

PublicState App::publicState(StateKey* key) const {
  ReadLock lock(mu);
  PublicState s;
  s.Version = std::string(programVersion());
  s.Running = true;
  s.CADConnected = cadConnected;
  s.Authenticated = authenticated;
  s.LastSyncAt = lastSync;
  s.LastError = lastError;
  s.ActivityDefinitionsLoaded = activityDefinitionsLoaded;
  s.Config = config;
  if (!units.empty()) s.Units = units;
  if (!assignments.empty()) s.Assignments = assignments;
  if (!activityDefinitions.empty()) s.ActivityDefinitions = activityDefinitions;
  s.SessionAgeSeconds = sessionAgeSecondsShared(*this);
  s.SelectedUnit = selectedUnit;
  s.CurrentAssignment = currentAssignment;
  s.CurrentActivity = currentActivity;
  s.StreamDeckLastSeenAt = streamDeckLastSeen;
  s.StreamDeckConnected = streamDeckConnectedShared(*this);
  if (!actionLog.empty()) s.LastAction = actionLog.back();
  s.RecentActions = actionLog;
  for (const auto& [id, sub] : subs) {
    if (sub.surface == "mdt") ++s.Browser.MDT;
    if (sub.surface == "cad") ++s.Browser.CAD;
  }
  if (key) *key = {mu.generation(), s.SessionAgeSeconds, s.StreamDeckConnected};
  return s;
}

Selection App::currentSelection(const std::string& unitID, const std::string& callID) const {
  ReadLock lock(mu);
  Selection out;
  if (!unitID.empty()) {
    for (const auto& u : units) {
      if (u.ID == unitID) {
        out.unit = u;
        break;
      }
    }
  }
  if (!out.unit) out.unit = selectedUnit;
  if (!callID.empty()) {
    for (const auto& a : assignments) {
      if (a.resolvedCallID() == callID) {
        out.assignment = a;
        break;
      }
    }
  }
  if (!out.assignment) out.assignment = currentAssignment;
  if (!out.unit) out.error = base::Error(std::string(kNoUnitError));
  return out;
}

}  // namespace telvo::core
