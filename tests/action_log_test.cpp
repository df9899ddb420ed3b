#include "actions/action_log.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "actions/action_table.hpp"
#include "actions/perform.hpp"
#include "base/text.hpp"
#include "core/app.hpp"
#include "support/cad_fixture.hpp"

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

std::string actionRouteHint(const core::App& app, const core::ActionRequest& r) {
  return ResolvedAction::resolve(app, r).routeHint();
}

// A unit and a call whose ids need escaping in a path.
void seedUnitAndCall(core::App& app) {
  core::CADUnit u;
  u.ID = "u/1 x";
  app.units = {u};
  app.selectedUnit = u;
  core::CADAssignment a;
  a.ID = "a1";
  a.CallID = "c 9";
  app.assignments = {a};
  app.currentAssignment = a;
}

TEST(RouteHint, NamesWhereEachActionGoes) {
  core::App app;
  seedUnitAndCall(app);

  struct Case {
    core::ActionRequest r;
    std::string hint;
  } cases[] = {
      {req(" NAV.Open "), "browser"},
      {req("call.open"), "browser"},
      {req("cad.refresh"), "state-refresh"},
      {req("unit.status", " BUSY "), "/v1/me/units/u/1 x/activity"},
      {req("unit.status", "available"), "/v1/me/units/u/1 x/status"},
      // A long s folds to "s" without lower-casing to it: the busy route, refused as an
      // availability (see PerformAction).
      {req("unit.status", "bu\u017fy"), "/v1/me/units/u/1 x/activity"},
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

// For every request row of the table, with a value that passes its checks: the hint is the
// path the CAD service received, its ids unescaped, and names the method that was sent.
TEST(RouteHint, IsTheRequestTheCadServiceReceived) {
  const std::map<std::string, std::vector<std::string>> passing = {
      {"unit.status", {"available", " Busy "}},
      {"unit.activity", {"traffic_stop"}},
      {"unit.activity.clear", {""}},
      {"emergency.activate", {"mayday"}},
      {"emergency.clear", {""}},
      {"assignment.acknowledge", {""}},
      {"assignment.progress", {"on_scene"}},
      {"assignment.clear", {""}},
  };
  for (const auto& row : fieldActions()) {
    if (row.kind != ActionKind::Request) continue;
    const std::string name(row.name);
    std::optional<core::ActionRequest> chosen;
    for (const auto& value : passing.count(name) ? passing.at(name) : std::vector<std::string>{}) {
      auto r = req(" " + name + " ", value);
      if (findFieldAction(req(name, value)) == &row) chosen = r;
    }
    ASSERT_TRUE(chosen) << "no passing value for a row of " << name;

    testing::CADFixture f;
    seedUnitAndCall(f.app);
    f.fake.on(std::string(row.method), expandPath(row.path, "u/1 x", "c 9", true), {204, ""});
    const auto action = ResolvedAction::resolve(f.app, *chosen);
    EXPECT_FALSE(action.perform(f.app)) << name;
    const auto sent = f.fake.requests();
    ASSERT_EQ(sent.size(), 1u) << name;
    std::string path;
    ASSERT_TRUE(base::percentDecode(sent[0].target, path));
    EXPECT_EQ(action.routeHint(), path) << name;
    EXPECT_EQ(sent[0].method, row.method) << name;
  }
}

// A synchronisation between the hint and the request cannot make them name different
// units: the selection is taken once.
TEST(RouteHint, AndTheRequestShareOneSelection) {
  testing::CADFixture f;
  seedUnitAndCall(f.app);
  f.fake.on("POST", "/v1/units/u%2F1%20x/emergency", {204, ""});
  const auto action = ResolvedAction::resolve(f.app, req("emergency.clear"));
  core::CADUnit other;
  other.ID = "u2";
  f.app.units = {other};
  f.app.selectedUnit = other;
  EXPECT_FALSE(action.perform(f.app));
  const auto sent = f.fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/units/u%2F1%20x/emergency");
  EXPECT_EQ(action.routeHint(), "/v1/units/u/1 x/emergency");
}

TEST(RecordAction, NormalisesTheEntryAndKeepsTheNewestFifty) {
  core::App app;
  auto r = req(" Unit.Status ", "  Available ", "U1", " C1");
  r.Source = "  STREAM Deck ";
  recordAction(app, "/v1/me/units/U1/status", std::nullopt,
               ResolvedAction::resolve(app, r).request());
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
    recordAction(app, "", base::Error("failed " + std::to_string(i)), blank);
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
