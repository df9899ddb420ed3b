#include "core/status_line.hpp"

#include "base/text.hpp"
#include "core/log_text.hpp"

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
  if (app.selectedUnit) {
    f.unitCallsign = app.selectedUnit->Callsign;
    f.emergencyRaised = emergencyRaised(app.selectedUnit->EmergencyState);
  }
  return f;
}

bool emergencyRaised(std::string_view state) {
  for (std::string_view calm : {"", "none", "clear"})
    if (base::equalFold(state, calm)) return false;
  return true;
}

namespace {

bool syncFailing(const StatusFacts& f) {
  return !f.cadConnected && !f.lastError.empty();
}

}  // namespace

StatusLook statusLook(const StatusFacts& f) {
  if (f.emergencyRaised) return StatusLook::Emergency;
  if (!f.sessionPresent) return StatusLook::Waiting;
  if (f.sessionEnded || syncFailing(f)) return StatusLook::Trouble;
  return f.authenticated ? StatusLook::Connected : StatusLook::Waiting;
}

std::string statusLine(const StatusFacts& f) {
  std::string words;
  if (!f.sessionPresent) {
    words = "waiting for CAD sign-in";
  } else if (f.sessionEnded) {
    words = logtext::kSessionEndedNotice;
  } else if (syncFailing(f)) {
    words = "CAD unreachable: " + f.lastError;
  } else if (f.authenticated) {
    words = f.unitCallsign.empty() ? "connected, no unit selected"
                                   : "connected, unit " + f.unitCallsign;
  } else {
    words = "connecting to CAD";
  }
  if (f.emergencyRaised) {
    const std::string emergency = "EMERGENCY ACTIVE, unit " + f.unitCallsign;
    words = f.authenticated && !f.sessionEnded ? emergency : emergency + "; " + words;
  }
  return "TELVO Companion: " + words;
}

}  // namespace telvo::core
