#include <gtest/gtest.h>

#include "cad/selection.hpp"
#include "core/app.hpp"
#include "core/json_write.hpp"
#include "localapi/routes.hpp"

namespace telvo {
namespace {

using core::App;
using core::CADAssignment;
using core::CADUnit;

// Without a call the unit points at no assignment, so selection takes the first assignment in the
// list.
CADUnit unit(std::string id, std::string call = "") {
  CADUnit u;
  u.ID = std::move(id);
  u.CurrentCallID = std::move(call);
  return u;
}

// With an empty call the assignment is known by its own id, which some tests below rely on for
// matching.
CADAssignment assignment(std::string id, std::string call, int64_t priority = 0) {
  CADAssignment a;
  a.ID = std::move(id);
  a.CallID = std::move(call);
  a.Priority = priority;
  return a;
}

TEST(Snapshot, FreshAppHasExactlyTheAlwaysPresentKeys) {
  App app;
  std::string json = core::json::encode(app.publicState());
  // Lists that were never filled are null, while recentActions is an empty array. Keys for unset
  // values, such as the selected unit, are absent.
  EXPECT_EQ(
      json,
      "{\"version\":\"0.1.2\",\"running\":true,\"cadConnected\":false,\"authenticated\":false,"
      "\"units\":null,\"assignments\":null,\"activityDefinitions\":null,"
      "\"activityDefinitionsLoaded\":false,\"streamDeckConnected\":false,"
      "\"recentActions\":[],\"browser\":{\"cad\":0,\"mdt\":0},\"config\":{\"listen\":"
      "\"127.0.0.1:17891\",\"cadBaseUrl\":\"https://cad.telvo.example\",\"allowedOrigins\":["
      "\"https://cad.telvo.example\"],\"pollIntervalMs\":1500}}");
}

// Each App keeps its own /v1/state reply, in the route of its table: another App's snapshot
// does not push it out, the kept entry comes back while nothing is stored, and a store gives
// a fresh one.
TEST(Snapshot, EachAppKeepsItsOwnEncodedReply) {
  App first, second;
  {
    core::WriteLock lock(second.mu);
    second.lastError = "another state";
  }
  const edge::RouteTable firstRoutes = localapi::routes(first);
  const edge::RouteTable secondRoutes = localapi::routes(second);
  const auto poll = [](const edge::RouteTable& table) {
    edge::Request req;
    req.method = "GET";
    req.target = req.path = "/v1/state";
    req.peer = "127.0.0.1:5000";
    edge::Reply reply;
    edge::serveRoute(table, req, reply);
    return reply;
  };
  const auto kept = poll(firstRoutes);
  EXPECT_EQ(kept.bodyText(), core::json::encode(first.publicState()) + "\n");
  // The whole reply is made of that body.
  ASSERT_TRUE(kept.whole);
  EXPECT_TRUE(kept.whole->starts_with("HTTP/1.1 200 OK\r\n")) << *kept.whole;
  EXPECT_TRUE(kept.whole->ends_with("\r\n\r\n" + std::string(kept.bodyText()))) << *kept.whole;
  const auto other = poll(secondRoutes);
  EXPECT_NE(other.bodyText(), kept.bodyText());
  EXPECT_EQ(poll(firstRoutes).whole, kept.whole);

  {
    core::WriteLock lock(first.mu);
    first.lastError = "changed";
  }
  const auto fresh = poll(firstRoutes);
  EXPECT_NE(fresh.whole, kept.whole);
  EXPECT_EQ(fresh.bodyText(), core::json::encode(first.publicState()) + "\n");
}

TEST(Snapshot, SessionAgeIsTruncatedAndAbsentInTheFirstSecond) {
  App app;
  // The age is below one second, so it counts as 0 and its key is left out of the JSON.
  app.session.LastHandoff = core::Time::now();
  EXPECT_EQ(app.publicState().SessionAgeSeconds, 0);
  EXPECT_EQ(core::json::encode(app.publicState()).find("sessionAgeSeconds"), std::string::npos);
  // Moves the monotonic time back instead of sleeping. 90.9 seconds must give 90, not a rounded
  // 91, and leaves about 100 ms for the test to run before the age really reaches 91.
  app.session.LastHandoff.mono -= std::chrono::milliseconds(90900);
  EXPECT_EQ(app.publicState().SessionAgeSeconds, 90);
}

TEST(Snapshot, StreamDeckIsConnectedForLessThanSixSeconds) {
  App app;
  app.streamDeckLastSeen = core::Time::now();
  app.streamDeckLastSeen->mono -= std::chrono::milliseconds(5900);
  EXPECT_TRUE(app.publicState().StreamDeckConnected);
  // 5.9 seconds plus 0.1 makes at least 6.0, and the limit itself already counts as disconnected.
  // The last-seen time remains in the snapshot.
  app.streamDeckLastSeen->mono -= std::chrono::milliseconds(100);
  auto s = app.publicState();
  EXPECT_FALSE(s.StreamDeckConnected);
  EXPECT_TRUE(s.StreamDeckLastSeenAt.has_value());
}

TEST(Snapshot, ActionLogAndBrowserCounts) {
  App app;
  for (int i = 0; i < 3; ++i) {
    core::ActionLog e;
    e.Action = "a" + std::to_string(i);
    app.actionLog.push_back(e);
  }
  // Subscribers are counted by their kind; the null third member does not matter for that.
  app.subs[1] = {1, "mdt", nullptr};
  app.subs[2] = {2, "mdt", nullptr};
  app.subs[3] = {3, "cad", nullptr};
  auto s = app.publicState();
  ASSERT_TRUE(s.LastAction.has_value());
  // New entries go to the end of the log, so the last of a0, a1 and a2 is the latest.
  EXPECT_EQ(s.LastAction->Action, "a2");
  EXPECT_EQ(s.RecentActions.size(), 3u);
  EXPECT_EQ(s.Browser.MDT, 2);
  EXPECT_EQ(s.Browser.CAD, 1);
}

TEST(Snapshot, IsACopyThatLaterChangesDoNotReach) {
  App app;
  app.units = {unit("u1")};
  auto s = app.publicState();
  app.units[0].ID = "changed";
  ASSERT_TRUE(s.Units.has_value());
  EXPECT_EQ((*s.Units)[0].ID, "u1");
}

TEST(ResolvedCallID, FallsBackToTheAssignmentId) {
  EXPECT_EQ(assignment("a1", "").resolvedCallID(), "a1");
  EXPECT_EQ(assignment("a1", "c9").resolvedCallID(), "c9");
}

TEST(CurrentSelection, NamedUnitAndCallElseTheDefaults) {
  App app;
  app.units = {unit("u1"), unit("u2")};
  app.assignments = {assignment("a1", "c1"), assignment("a2", "")};
  app.selectedUnit = app.units[0];
  app.currentAssignment = app.assignments[0];

  // The assignment a2 has no call id, so it is found through its own id.
  auto named = app.currentSelection("u2", "a2");
  EXPECT_EQ(named.unit->ID, "u2");
  EXPECT_EQ(named.assignment->ID, "a2");
  EXPECT_FALSE(named.error);

  // Unknown ids are not passed on: the stored selection, u1 and a1, is used instead.
  auto unknown = app.currentSelection("nope", "nope");
  EXPECT_EQ(unknown.unit->ID, "u1");
  EXPECT_EQ(unknown.assignment->ID, "a1");

  // Ids are compared byte for byte.
  EXPECT_EQ(app.currentSelection("U2", "").unit->ID, "u1");
}

TEST(CurrentSelection, NoUnitGivesTheErrorAndStillTheAssignment) {
  App app;
  app.assignments = {assignment("a1", "c1")};
  app.currentAssignment = app.assignments[0];
  auto sel = app.currentSelection("", "");
  EXPECT_FALSE(sel.unit);
  // Stops the test if the assignment is missing, since the next line dereferences it. The error
  // accompanies the assignment here and does not replace it.
  ASSERT_TRUE(sel.assignment);
  EXPECT_EQ(sel.assignment->ID, "a1");
  ASSERT_TRUE(sel.error);
  EXPECT_EQ(sel.error->message, "no active TELVO unit is available");
}

TEST(SelectState, ConfiguredUnitElseFirstAndItsCallElseFirstAssignment) {
  App app;
  // The unit u2 is on call c2. The second assignment has no call id, so its id c2 stands in and
  // the two match.
  app.units = {unit("u1"), unit("u2", "c2")};
  app.assignments = {assignment("a1", "c1"), assignment("c2", "")};
  app.config.SelectedUnitID = "u2";
  cad::selectStateLocked(app);
  EXPECT_EQ(app.selectedUnit->ID, "u2");
  EXPECT_EQ(app.currentAssignment->ID, "c2");  // matched through its id

  app.config.SelectedUnitID = "U2";  // letter case matters
  cad::selectStateLocked(app);
  // "U2" matches nothing, so u1 is chosen. It has no current call, so the assignment falls back to
  // the first, a1.
  EXPECT_EQ(app.selectedUnit->ID, "u1");
  EXPECT_EQ(app.currentAssignment->ID, "a1");

  app.units.clear();
  cad::selectStateLocked(app);
  // The selection made earlier must be cleared, not left pointing at a unit that is gone.
  EXPECT_FALSE(app.selectedUnit);
  EXPECT_EQ(app.currentAssignment->ID, "a1");

  app.units = {unit("u1")};
  app.assignments.clear();
  cad::selectStateLocked(app);
  EXPECT_EQ(app.selectedUnit->ID, "u1");
  // Likewise a1, still stored from the previous step, must not outlive the emptied list.
  EXPECT_FALSE(app.currentAssignment);
}

}  // namespace
}  // namespace telvo
