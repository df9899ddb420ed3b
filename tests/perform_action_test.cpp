#include <gtest/gtest.h>

#include "actions/perform.hpp"
#include "support/cad_fixture.hpp"

namespace telvo::actions {
namespace {

using testing::CADFixture;

base::MaybeError performAction(core::App& app, const core::ActionRequest& req) {
  return ResolvedAction::resolve(app, req).perform(app);
}

// The request a case expects. hasBody is compared with the presence of a Content-Type header,
// which tells a request without a body from one whose body is merely empty.
struct Sent {
  std::string method, target, body;
  bool hasBody = true;
};

// A case with an error text must send nothing, and its sent field is then ignored.
struct Case {
  std::string name;
  core::ActionRequest req;
  std::string error;  // empty: the request below is sent
  Sent sent{};
};

// Leaves the request's third field empty and its last fixed at "deck". A blank unit or call means
// the selected unit and the current assignment, so act("unit.status", "available") addresses "u/1
// x".
core::ActionRequest act(std::string action, std::string value = "", std::string unit = "",
                        std::string call = "") {
  return {std::move(action), std::move(value), "", std::move(unit), std::move(call), "deck"};
}

// One unit with an id that needs escaping and one with a current call; two assignments.
void seed(core::App& app, bool busyLoaded, bool definitionsLoaded) {
  core::CADUnit free, onCall;
  free.ID = "u/1 x";
  onCall.ID = "u2";
  // With a current call, "available" is refused for u2, while "busy" still goes through.
  onCall.CurrentCallID = "c 9";
  app.units = {free, onCall};
  app.selectedUnit = free;
  core::CADAssignment a, b;
  a.ID = "a1";
  a.CallID = "c 9";
  // This assignment has no CallID, so its own id takes that place in the path: "b;2" becomes
  // /v1/calls/b%3B2.
  b.ID = "b;2";
  app.assignments = {a, b};
  app.currentAssignment = a;
  // Loaded with an empty list differs from not loaded: the first refuses each code, the second
  // lets codes through unchecked.
  app.activityDefinitionsLoaded = definitionsLoaded;
  if (busyLoaded) app.activityDefinitions = {{"busy", "Busy", ""}};
}

void run(const std::vector<Case>& cases, bool busyLoaded, bool definitionsLoaded) {
  for (const auto& c : cases) {
    CADFixture f;
    seed(f.app, busyLoaded, definitionsLoaded);
    for (const auto& path :
         {"/v1/me/units/u%2F1%20x/status", "/v1/me/units/u%2F1%20x/activity",
          "/v1/me/units/u2/activity", "/v1/units/u%2F1%20x/emergency",
          "/v1/calls/c%209/assignments/u%2F1%20x/acknowledge",
          "/v1/calls/b%3B2/assignments/u%2F1%20x/acknowledge",
          "/v1/calls/c%209/assignments/u%2F1%20x/status", "/v1/calls/c%209/self-clear"}) {
      f.fake.on("POST", path, {204, ""});
      f.fake.on("DELETE", path, {204, ""});
    }
    auto err = performAction(f.app, c.req);
    auto reqs = f.fake.requests();
    if (!c.error.empty()) {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err->message, c.error) << c.name;
      EXPECT_TRUE(reqs.empty()) << c.name;
      continue;
    }
    EXPECT_FALSE(err) << c.name << ": " << (err ? err->message : "");
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].method, c.sent.method) << c.name;
    EXPECT_EQ(reqs[0].target, c.sent.target) << c.name;
    EXPECT_EQ(reqs[0].body, c.sent.body) << c.name;
    EXPECT_EQ(reqs[0].has("Content-Type"), c.sent.hasBody) << c.name;
  }
}

// Already escaped, as they must appear on the wire: "/" becomes %2F and a space %20. The
// self-clear body, by contrast, carries the id raw.
const std::string kUnit = "/v1/me/units/u%2F1%20x";
const std::string kCall = "/v1/calls/c%209";

TEST(PerformAction, UnitActionsWithoutLoadedDefinitions) {
  const std::string code80(80, 'a'), code81(81, 'a');
  run(
      {
          {"available, trimmed and lower-cased",
           act("  UNIT.Status ", " AVAILABLE "),
           "",
           {"POST", kUnit + "/status", R"({"status":"available"})"}},
          {"out of service",
           act("unit.status", "out_of_service"),
           "",
           {"POST", kUnit + "/status", R"({"status":"out_of_service"})"}},
          {"busy goes to the activity",
           act("unit.status", " Busy"),
           "",
           {"POST", kUnit + "/activity", R"({"code":"busy"})"}},
          {"busy ignores the current call",
           act("unit.status", "busy", "u2"),
           "",
           {"POST", "/v1/me/units/u2/activity", R"({"code":"busy"})"}},
          {"availability blocked by a call", act("unit.status", "available", "u2"),
           "active CFS controls unit availability; update or clear the call before changing "
           "availability"},
          {"unknown availability", act("unit.status", "lunch"),
           "availability must be available or out_of_service"},
          {"a long s is not busy", act("unit.status", "bu\u017fy"),
           "availability must be available or out_of_service"},
          {"activity sent unchecked",
           act("unit.activity", " Traffic_Stop "),
           "",
           {"POST", kUnit + "/activity", R"({"code":"traffic_stop"})"}},
          {"activity of 80 bytes",
           act("unit.activity", code80),
           "",
           {"POST", kUnit + "/activity", R"({"code":")" + code80 + "\"}"}},
          {"activity of 81 bytes", act("unit.activity", code81), "activity code is required"},
          {"blank activity", act("unit.activity", "  "), "activity code is required"},
          {"clear activity has no body",
           act("unit.activity.clear", "ignored"),
           "",
           {"DELETE", kUnit + "/activity", "", false}},
          {"empty emergency state",
           act("emergency.activate"),
           "",
           {"POST", "/v1/units/u%2F1%20x/emergency",
            R"({"note":"TELVO Companion activation","state":"emergency"})"}},
          {"officer down",
           act("emergency.activate", "officer_down"),
           "",
           {"POST", "/v1/units/u%2F1%20x/emergency",
            R"({"note":"TELVO Companion activation","state":"officer_down"})"}},
          {"capital mayday", act("emergency.activate", "Mayday"), "invalid emergency state"},
          {"spaced mayday", act("emergency.activate", " mayday"), "invalid emergency state"},
          {"clear emergency",
           act("emergency.clear", "x"),
           "",
           {"POST", "/v1/units/u%2F1%20x/emergency",
            R"({"note":"TELVO Companion clear","state":"clear"})"}},
          {"acknowledge sends {}",
           act("assignment.acknowledge"),
           "",
           {"POST", kCall + "/assignments/u%2F1%20x/acknowledge", "{}"}},
          {"acknowledge another call by id",
           act("assignment.acknowledge", "", "", "b;2"),
           "",
           {"POST", "/v1/calls/b%3B2/assignments/u%2F1%20x/acknowledge", "{}"}},
          {"progress",
           act("assignment.progress", "en_route"),
           "",
           {"POST", kCall + "/assignments/u%2F1%20x/status", R"({"status":"en_route"})"}},
          {"progress in capitals", act("assignment.progress", "EN_ROUTE"),
           "invalid assignment progress"},
          {"progress with spaces", act("assignment.progress", " en_route "),
           "invalid assignment progress"},
          {"self-clear carries the raw unit id",
           act("assignment.clear"),
           "",
           {"POST", kCall + "/self-clear",
            R"({"note":"Cleared from TELVO Companion","unitId":"u/1 x"})"}},
          {"unknown ids fall back to the defaults",
           act("unit.status", "available", "zz", "zz"),
           "",
           {"POST", kUnit + "/status", R"({"status":"available"})"}},
          {"unsupported action quotes the received text", act(" Unit.Dance\t"),
           "unsupported action \" Unit.Dance\\t\""},
      },
      false, false);
}

TEST(PerformAction, LoadedDefinitionsRefuseUnknownCodes) {
  run(
      {
          {"busy refused", act("unit.status", "busy"),
           "Busy activity is not enabled for this TELVO community"},
          {"code refused, named with spaces", act("unit.activity", "Traffic_Stop"),
           "traffic stop activity is not enabled for this TELVO community"},
      },
      false, true);
  run(
      {
          {"busy allowed",
           act("unit.status", "BUSY"),
           "",
           {"POST", kUnit + "/activity", R"({"code":"busy"})"}},
          {"code compared without case",
           act("unit.activity", "Busy"),
           "",
           {"POST", kUnit + "/activity", R"({"code":"busy"})"}},
      },
      true, true);
}

TEST(PerformAction, WithoutUnitOrAssignment) {
  CADFixture f;
  for (auto name : {"unit.status", "unit.dance", "assignment.clear"}) {
    auto err = performAction(f.app, act(name, "available"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "no active TELVO unit is available");
  }
  core::CADUnit u;
  u.ID = "u1";
  f.app.units = {u};
  f.app.selectedUnit = u;
  for (auto name : {"assignment.acknowledge", "assignment.progress", "assignment.clear"}) {
    auto err = performAction(f.app, act(name, "bogus"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "no active assignment");
  }
  EXPECT_TRUE(f.fake.requests().empty());
}

// An id that cannot be one path segment would make the path name another resource once a
// server resolves its dot segments (%2E included): such an action sends nothing.
TEST(PerformAction, IdsThatCannotBeOneSegmentAreRefused) {
  struct IdCase {
    std::string unit, call, action, error;
  } cases[] = {
      {"..", "c1", "emergency.activate", "invalid unit id"},
      {".", "c1", "unit.status", "invalid unit id"},
      {"", "c1", "unit.activity.clear", "invalid unit id"},
      {"..", "c1", "assignment.acknowledge", "invalid unit id"},
      {"u1", "..", "assignment.progress", "invalid call id"},
      {"u1", ".", "assignment.clear", "invalid call id"},
      {"u1", "", "assignment.acknowledge", "invalid call id"},
      // assignment.clear names the unit in its body only.
      {"..", "c1", "assignment.clear", ""},
      {"...", "c1", "emergency.clear", ""},
      {".x", ".c", "assignment.acknowledge", ""},
  };
  for (const auto& c : cases) {
    CADFixture f;
    core::CADUnit u;
    u.ID = c.unit;
    f.app.units = {u};
    f.app.selectedUnit = u;
    core::CADAssignment a;
    a.ID = c.call;
    f.app.assignments = {a};
    f.app.currentAssignment = a;
    const std::string value = c.action == "unit.status"           ? "available"
                              : c.action == "assignment.progress" ? "en_route"
                                                                  : "";
    auto err = performAction(f.app, act(c.action, value));
    const std::string what = c.action + " unit '" + c.unit + "' call '" + c.call + "'";
    if (c.error.empty()) {
      // Sent, with the id escaped as before (the fake answers 404 to anything unscripted).
      ASSERT_EQ(f.fake.requests().size(), 1u) << what;
      EXPECT_EQ(f.fake.requests()[0].target.find("/../"), std::string::npos) << what;
      continue;
    }
    ASSERT_TRUE(err) << what;
    EXPECT_EQ(err->message, c.error) << what;
    EXPECT_TRUE(f.fake.requests().empty()) << what;
  }
}

TEST(PerformAction, CadErrorsPassThroughAndRefreshAlwaysSucceeds) {
  CADFixture f;
  seed(f.app, false, false);
  f.fake.on("POST", kUnit + "/status", {403, R"({"error":"forbidden"})"});
  auto err = performAction(f.app, act("unit.status", "available"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message,
            "TELVO API 403: Your current TELVO permissions do not authorize this unit action.");

  // The refresh succeeds even though the synchronisation fails.
  f.app.session.APIBaseURL = "http://127.0.0.1:1";
  EXPECT_FALSE(performAction(f.app, act(" CAD.Refresh ")));
  EXPECT_FALSE(f.app.lastError.empty());
  EXPECT_FALSE(f.app.cadConnected);

  f.app.session = {};
  err = performAction(f.app, act("emergency.clear"));
  ASSERT_TRUE(err);
  EXPECT_EQ(
      err->message,
      "TELVO CAD is not authenticated with Companion; open the patched CAD/MDT while signed in");
}

}  // namespace
}  // namespace telvo::actions
