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

// The icon's look and the tooltip's words for the same facts, most urgent first.
TEST(StatusLine, AnEmergencyComesFirstAndEachStateHasItsLook) {
  using core::StatusLook;
  struct Case {
    const char* name;
    core::StatusFacts facts;
    StatusLook look;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no session", {}, StatusLook::Waiting, "TELVO Companion: waiting for CAD sign-in"},
      {"first synchronisation under way",
       {true, false, true, false, "", ""},
       StatusLook::Waiting,
       "TELVO Companion: connecting to CAD"},
      {"connected", {true, true, true, false, "", "E12"}, StatusLook::Connected,
       "TELVO Companion: connected, unit E12"},
      {"session ended",
       {true, false, false, true, "TELVO API 401: expired", "E12"},
       StatusLook::Trouble,
       "TELVO Companion: CAD session ended: open the CAD page"},
      {"synchronisation failing",
       {true, true, false, false, "dial tcp: refused", "E12"},
       StatusLook::Trouble,
       "TELVO Companion: CAD unreachable: dial tcp: refused"},
      {"emergency while connected",
       {true, true, true, false, "", "E12", true},
       StatusLook::Emergency,
       "TELVO Companion: EMERGENCY ACTIVE, unit E12"},
      {"emergency after the session ended",
       {true, false, false, true, "TELVO API 401: expired", "E12", true},
       StatusLook::Emergency,
       "TELVO Companion: EMERGENCY ACTIVE, unit E12; CAD session ended: open the CAD page"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::statusLook(c.facts), c.look) << c.name;
    EXPECT_EQ(core::statusLine(c.facts), c.line) << c.name;
  }
}

TEST(StatusLine, AnEmergencyIsRaisedUnlessItsStateIsEmptyNoneOrClear) {
  for (const char* calm : {"", "none", "None", "CLEAR", "clear"})
    EXPECT_FALSE(core::emergencyRaised(calm)) << calm;
  for (const char* raised : {"emergency", "EMERGENCY", "officer_down", "mayday", " none", "cleared"})
    EXPECT_TRUE(core::emergencyRaised(raised)) << raised;
}

TEST(StatusLine, FactsCarryTheSelectedUnitsEmergency) {
  auto app = testing::newTestApp();
  {
    std::unique_lock lock(app->mu);
    app->selectedUnit = core::CADUnit{};
    app->selectedUnit->Callsign = "E12";
    app->selectedUnit->EmergencyState = "Officer_Down";
  }
  EXPECT_TRUE(core::statusFacts(*app).emergencyRaised);
  {
    std::unique_lock lock(app->mu);
    app->selectedUnit->EmergencyState = "None";
  }
  EXPECT_FALSE(core::statusFacts(*app).emergencyRaised);
}

// One notice for each session that ends, however many polls see it ended.
TEST(SessionEndNotice, OncePerEndedSession) {
  core::StatusFacts ended{true, false, false, true, "TELVO API 401: expired", "E12"};
  core::StatusFacts connected{true, true, true, false, "", "E12"};
  core::SessionEndNotice notice;
  std::vector<bool> due;
  for (const auto* f : {&connected, &ended, &ended, &ended, &connected, &connected, &ended, &ended})
    due.push_back(notice.due(*f));
  EXPECT_EQ(due, (std::vector<bool>{false, true, false, false, false, false, true, false}));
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
