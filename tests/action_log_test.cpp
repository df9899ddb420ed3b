#include <gtest/gtest.h>

#include "actions/action_log.hpp"
#include "actions/route_hint.hpp"
#include "core/app.hpp"

namespace telvo::actions {
namespace {

core::ActionRequest req(std::string action, std::string value = "", std::string unit = "",
                        std::string call = "") {
  core::ActionRequest r;
  r.Action = std::move(action);
  r.Value = std::move(value);
  r.UnitID = std::move(unit);
  r.CallID = std::move(call);
  return r;
}

TEST(RouteHint, NamesWhereEachActionGoes) {
  core::App app;
  core::CADUnit u;
  u.ID = "u/1 x";
  app.units = {u};
  app.selectedUnit = u;
  core::CADAssignment a;
  a.ID = "a1";
  a.CallID = "c 9";
  app.assignments = {a};
  app.currentAssignment = a;

  struct Case {
    core::ActionRequest r;
    std::string hint;
  } cases[] = {
      {req(" NAV.Open "), "browser"},
      {req("call.open"), "browser"},
      {req("cad.refresh"), "state-refresh"},
      {req("unit.status", " BUSY "), "/v1/me/units/u/1 x/activity"},
      {req("unit.status", "available"), "/v1/me/units/u/1 x/status"},
      {req("unit.activity"), "/v1/me/units/u/1 x/activity"},
      {req("unit.activity.clear"), "/v1/me/units/u/1 x/activity"},
      {req("emergency.activate"), "/v1/units/u/1 x/emergency"},
      {req("emergency.clear"), "/v1/units/u/1 x/emergency"},
      {req("assignment.clear"), "/v1/calls/c 9/self-clear"},
      {req("assignment.progress"), "/v1/calls/c 9/assignments/u/1 x/status"},
      {req("assignment.acknowledge"), "/v1/calls/c 9/assignments/u/1 x/acknowledge"},
      {req("unit.dance"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(actionRouteHint(app, c.r), c.hint) << c.r.Action;

  core::App empty;
  EXPECT_EQ(actionRouteHint(empty, req("assignment.clear")), "/v1/calls//self-clear");
  EXPECT_EQ(actionRouteHint(empty, req("unit.status", "available")), "/v1/me/units//status");
}

TEST(RecordAction, NormalisesTheEntryAndKeepsTheNewestFifty) {
  core::App app;
  auto r = req(" Unit.Status ", "  Available ", "U1", " C1");
  r.Source = "  STREAM Deck ";
  recordAction(app, "/v1/me/units/U1/status", std::nullopt, r);
  ASSERT_EQ(app.actionLog.size(), 1u);
  const auto& e = app.actionLog[0];
  EXPECT_EQ(e.Source, "stream deck");
  EXPECT_EQ(e.Action, "unit.status");
  EXPECT_EQ(e.Value, "Available");
  EXPECT_EQ(e.UnitID, "U1");
  EXPECT_EQ(e.CallID, " C1");
  EXPECT_TRUE(e.Success);
  EXPECT_EQ(e.Error, "");

  auto blank = req("x");
  blank.Source = " \t";
  for (int i = 2; i <= 51; ++i) {
    blank.Value = std::to_string(i);
    recordAction(app, "", core::Error("failed " + std::to_string(i)), blank);
  }
  ASSERT_EQ(app.actionLog.size(), 50u);
  EXPECT_EQ(app.actionLog.front().Value, "2");
  EXPECT_EQ(app.actionLog.back().Value, "51");
  EXPECT_EQ(app.actionLog.back().Source, "dashboard");
  EXPECT_FALSE(app.actionLog.back().Success);
  EXPECT_EQ(app.actionLog.back().Error, "failed 51");
  auto s = app.publicState();
  EXPECT_EQ(s.LastAction->Value, s.RecentActions.back().Value);
}

}  // namespace
}  // namespace telvo::actions
