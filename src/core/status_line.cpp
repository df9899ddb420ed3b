#include "core/status_line.hpp"

namespace telvo::core {

StatusFacts statusFacts(const App& app) {
  ReadLock lock(app.mu);
  StatusFacts f;
  f.sessionPresent = app.session.present();
  f.authenticated = app.authenticated;
  f.cadConnected = app.cadConnected;
  // Only a 401 turns `authenticated` off after a synchronisation succeeded; one on the very
  // first synchronisation shows in its outcome.
  f.sessionEnded = !app.authenticated &&
                   (app.lastSyncOutcome == SyncOutcome::SessionEnded || app.lastSync.has_value());
  f.lastError = app.lastError;
  if (app.selectedUnit) f.unitCallsign = app.selectedUnit->Callsign;
  return f;
}

std::string statusLine(const StatusFacts& f) {
  std::string words;
  if (!f.sessionPresent) {
    words = "waiting for CAD sign-in";
  } else if (f.sessionEnded) {
    words = "CAD session ended: open the CAD page";
  } else if (!f.cadConnected && !f.lastError.empty()) {
    words = "CAD unreachable: " + f.lastError;
  } else if (f.authenticated) {
    words = f.unitCallsign.empty() ? "connected, no unit selected"
                                   : "connected, unit " + f.unitCallsign;
  } else {
    words = "connecting to CAD";
  }
  return "TELVO Companion: " + words;
}

}  // namespace telvo::core
