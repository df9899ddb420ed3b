#pragma once
// The service's state in a few words, for the notification area's tooltip.
#include <string>

#include "core/app.hpp"

namespace telvo::core {

struct StatusFacts {
  bool sessionPresent = false;
  bool authenticated = false;
  bool cadConnected = false;
  bool sessionEnded = false;  // the CAD service refused the token (401)
  std::string lastError;
  std::string unitCallsign;
};

// Read under the App's lock.
StatusFacts statusFacts(const App& app);
// "TELVO Companion: connected, unit E12", "TELVO Companion: waiting for CAD sign-in", ...
std::string statusLine(const StatusFacts& facts);

}  // namespace telvo::core
