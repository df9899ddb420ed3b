#pragma once
// The service's state in a few words and one look, for the notification area's tooltip and
// icon.
#include <string>
#include <string_view>

#include "core/app.hpp"

namespace telvo::core {

struct StatusFacts {
  bool sessionPresent = false;
  bool authenticated = false;
  bool cadConnected = false;
  bool sessionEnded = false;  // the CAD service refused the token (401)
  std::string lastError;
  std::string unitCallsign;
  bool emergencyRaised = false;  // the selected unit's emergency state (emergencyRaised)
};

// An emergency state counts as raised when it is there and is none of "", "none" and "clear",
// whatever its case: the dashboard and the Stream Deck plugin use the same rule.
bool emergencyRaised(std::string_view state);

// What the icon's drawing shows, most urgent first.
enum class StatusLook {
  Emergency,  // the selected unit's emergency is raised
  Trouble,    // the CAD session ended, or synchronisation fails
  Waiting,    // no CAD session yet, or its first synchronisation is under way
  Connected,
};
StatusLook statusLook(const StatusFacts& facts);

// Says once that the CAD session ended: true for the first facts of each ended session, then
// false until a new session has synchronised and ended again.
class SessionEndNotice {
 public:
  bool due(const StatusFacts& facts) {
    const bool first = facts.sessionEnded && !ended_;
    ended_ = facts.sessionEnded;
    return first;
  }

 private:
  bool ended_ = false;
};

// Read under the App's lock.
StatusFacts statusFacts(const App& app);
// "TELVO Companion: connected, unit E12", "TELVO Companion: waiting for CAD sign-in", ...
// An emergency comes first: "TELVO Companion: EMERGENCY ACTIVE, unit E12".
std::string statusLine(const StatusFacts& facts);

}  // namespace telvo::core
