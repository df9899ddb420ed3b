#include "core/app.hpp"

#include <chrono>
#include <mutex>

#include "core/version.hpp"

namespace telvo::core {

std::unique_ptr<App> newApp(Config config, std::string configPath,
                            std::shared_ptr<cad::HttpClient> httpClient) {
  auto app = std::make_unique<App>();
  app->config = std::move(config);
  app->configPath = std::move(configPath);
  app->httpClient = std::move(httpClient);
  return app;
}

PublicState App::publicState() const {
  std::shared_lock lock(mu);
  PublicState s;
  s.Version = std::string(kVersion);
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
  if (!session.LastHandoff.isZero()) {
    s.SessionAgeSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(session.LastHandoff.elapsed()).count();
  }
  s.SelectedUnit = selectedUnit;
  s.CurrentAssignment = currentAssignment;
  s.CurrentActivity = currentActivity;
  if (streamDeckLastSeen) {
    s.StreamDeckLastSeenAt = streamDeckLastSeen;
    s.StreamDeckConnected = streamDeckLastSeen->elapsed() < std::chrono::seconds(6);
  }
  if (!actionLog.empty()) s.LastAction = actionLog.back();
  s.RecentActions = actionLog;
  for (const auto& [id, sub] : subs) {
    if (sub.surface == "mdt") ++s.Browser.MDT;
    if (sub.surface == "cad") ++s.Browser.CAD;
  }
  return s;
}

Selection App::currentSelection(const std::string& unitID, const std::string& callID) const {
  std::shared_lock lock(mu);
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
  if (!out.unit) out.error = Error(std::string(kNoUnitError));
  return out;
}

}  // namespace telvo::core
