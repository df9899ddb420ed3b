// The state in a few words, as the notification area's tooltip shows it.
#include "core/status_line.hpp"

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

namespace telvo {
namespace {

TEST(StatusLine, SaysTheStateInWords) {
  struct Case {
    const char* name;
    core::StatusFacts facts;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no session", {}, "TELVO Companion: waiting for CAD sign-in"},
      {"session, first synchronisation under way",
       {true, false, true, false, "", ""},
       "TELVO Companion: connecting to CAD"},
      {"synchronised with a unit",
       {true, true, true, false, "", "E12"},
       "TELVO Companion: connected, unit E12"},
      {"synchronised without a unit",
       {true, true, true, false, "", ""},
       "TELVO Companion: connected, no unit selected"},
      {"the token was refused",
       {true, false, false, true, "TELVO API 401: expired", "E12"},
       "TELVO Companion: CAD session ended: open the CAD page"},
      {"the CAD service cannot be reached",
       {true, true, false, false, "dial tcp: refused", "E12"},
       "TELVO Companion: CAD unreachable: dial tcp: refused"},
      // An error without a session is the service's own refusal to call: still waiting.
      {"no session, an old error",
       {false, false, false, false, "not authenticated", ""},
       "TELVO Companion: waiting for CAD sign-in"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::statusLine(c.facts), c.line) << c.name;
}

TEST(StatusLine, FactsTellAnEndedSessionFromOneNotYetSynchronised) {
  auto app = testing::newTestApp();
  {
    core::WriteLock lock(app->mu);
    app->session.APIBaseURL = "https://cad.example";
    app->session.AccessToken = "token-0123456789abcdefghij";
    app->cadConnected = true;
  }
  EXPECT_FALSE(core::statusFacts(*app).sessionEnded);
  {
    // A 401 after a good synchronisation leaves `lastSync` and turns `authenticated` off.
    core::WriteLock lock(app->mu);
    app->lastSync = core::Time::now();
    app->authenticated = false;
  }
  EXPECT_TRUE(core::statusFacts(*app).sessionEnded);
  {
    // A 401 on the very first synchronisation shows in its outcome.
    core::WriteLock lock(app->mu);
    app->lastSync.reset();
    app->lastSyncOutcome = core::SyncOutcome::SessionEnded;
  }
  EXPECT_TRUE(core::statusFacts(*app).sessionEnded);
  {
    core::WriteLock lock(app->mu);
    app->selectedUnit = core::CADUnit{};
    app->selectedUnit->Callsign = "1A12";
    app->authenticated = true;
    app->lastSyncOutcome = core::SyncOutcome::Ok;
  }
  EXPECT_EQ(core::statusLine(core::statusFacts(*app)), "TELVO Companion: connected, unit 1A12");
}

}  // namespace
}  // namespace telvo
