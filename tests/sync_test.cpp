// Synchronisation against a fake CAD service, and the poll loop.
#include "cad/sync.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "cad/api_request.hpp"
#include "cad/poll_loop.hpp"
#include "support/cad_fixture.hpp"

namespace telvo {
namespace {

using testing::CADFixture;
using testing::FakeAnswer;

const char* kUnits = R"([{"id":"u1","callsign":"A1","currentCallId":"c2"},{"id":"u2"}])";
const char* kAssignments =
    R"([{"id":"a3","callId":"c3","priority":3},{"id":"a1","callId":"c1","priority":1},
        {"id":"c2","priority":2},{"id":"a1b","callId":"c1b","priority":1}])";
const char* kDefinitions = R"([{"code":"BUSY","label":"Busy"}])";
const char* kActivity = R"({"id":"act","code":"busy"})";

std::vector<std::string> ids(const std::vector<core::CADAssignment>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.ID);
  return out;
}

TEST(Sync, WithoutASessionNothingHappens) {
  CADFixture f;
  f.app.session.AccessToken.clear();
  f.app.lastError = "earlier";
  cad::syncState(f.app);
  EXPECT_TRUE(f.fake.requests().empty());
  EXPECT_EQ(f.app.lastError, "earlier");
  EXPECT_FALSE(f.app.lastSync);
}

TEST(Sync, InstallsListsSelectionAndActivity) {
  CADFixture f;
  f.fake.onSync(kUnits, kAssignments, kDefinitions, kActivity);
  f.app.lastError = "earlier";
  cad::syncState(f.app);

  EXPECT_TRUE(f.app.authenticated);
  EXPECT_TRUE(f.app.cadConnected);
  EXPECT_EQ(f.app.lastError, "");
  EXPECT_TRUE(f.app.lastSync);
  ASSERT_EQ(f.app.units.size(), 2u);
  // Stable by priority: the two 1s keep the service's order.
  EXPECT_EQ(ids(f.app.assignments), (std::vector<std::string>{"a1", "a1b", "c2", "a3"}));
  ASSERT_TRUE(f.app.selectedUnit);
  EXPECT_EQ(f.app.selectedUnit->ID, "u1");
  // The unit's current call matches an assignment through its id when callId is empty.
  ASSERT_TRUE(f.app.currentAssignment);
  EXPECT_EQ(f.app.currentAssignment->ID, "c2");
  ASSERT_TRUE(f.app.currentActivity);
  EXPECT_EQ(f.app.currentActivity->Code, "busy");
  EXPECT_TRUE(f.app.activityDefinitionsLoaded);
  ASSERT_EQ(f.app.activityDefinitions.size(), 1u);
  EXPECT_EQ(f.app.activityDefinitions[0].Code, "busy");

  auto reqs = f.fake.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/v1/me/units");
  EXPECT_EQ(reqs[1].target, "/v1/me/assignments");
  EXPECT_EQ(reqs[2].target, "/v1/dispatch/activity-definitions");
  EXPECT_EQ(reqs[3].target, "/v1/me/units/u1/activity");
}

TEST(Sync, ActivityPathEscapesTheUnitID) {
  CADFixture f;
  f.fake.onSync(R"([{"id":"unit 7/b"}])", "[]");
  cad::syncState(f.app);
  auto reqs = f.fake.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].target, "/v1/me/units/unit%207%2Fb/activity");
}

TEST(Sync, NoActivityRequestForAUnitIdThatCannotBeOneSegment) {
  for (std::string id : {"..", ".", ""}) {
    CADFixture f;
    f.fake.onSync(R"([{"id":")" + id + R"("}])", "[]");
    cad::syncState(f.app);
    ASSERT_TRUE(f.app.selectedUnit) << id;
    EXPECT_EQ(f.app.selectedUnit->ID, id);
    auto reqs = f.fake.requests();
    EXPECT_EQ(reqs.size(), 3u) << id;
    for (const auto& r : reqs) EXPECT_FALSE(r.target.starts_with("/v1/me/units/")) << id;
  }
}

TEST(Sync, WithoutUnitsNoActivityIsFetched) {
  CADFixture f;
  f.fake.onSync("[]", kAssignments);
  f.app.currentActivity = core::CADActivity{};
  cad::syncState(f.app);
  EXPECT_FALSE(f.app.selectedUnit);
  ASSERT_TRUE(f.app.currentAssignment);
  EXPECT_EQ(f.app.currentAssignment->ID, "a1");
  EXPECT_FALSE(f.app.currentActivity);
  EXPECT_EQ(f.fake.requests().size(), 3u);
  // Empty lists publish as null.
  EXPECT_FALSE(f.app.publicState().Units);
}

// Each row starts from a good synchronisation, then changes one answer and syncs again.
TEST(Sync, StateTransitions) {
  const std::string expired(cad::kSessionExpiredError);
  // What the second synchronisation leaves: by default, all of it as after the first.
  struct After {
    bool authenticated = true;
    bool cadConnected = true;
    std::string lastError = "";
    bool listsReplaced = true;
    bool definitionsLoaded = true;
    bool activity = true;
  };
  struct Row {
    const char* name;
    std::string method, path;
    FakeAnswer answer;
    After after;
  };
  const std::string activityPath = "/v1/me/units/u1/activity";
  const Row rows[] = {
      {"units 500",
       "GET",
       "/v1/me/units",
       {500, ""},
       {.cadConnected = false, .lastError = "TELVO API 500: ", .listsReplaced = false}},
      {"assignments 401",
       "GET",
       "/v1/me/assignments",
       {401, R"({"error":"unauthorized"})"},
       {.authenticated = false,
        .cadConnected = false,
        .lastError = "TELVO API 401: The TELVO session is no longer valid; sign in again and "
                     "refresh Companion.",
        .listsReplaced = false}},
      {"assignments malformed",
       "GET",
       "/v1/me/assignments",
       {200, R"([{"priority":"high"}])"},
       {.cadConnected = false,
        .lastError =
            "json: cannot unmarshal string into field CADAssignment.priority of type int64",
        .listsReplaced = false}},
      {"definitions 404",
       "GET",
       "/v1/dispatch/activity-definitions",
       {404, ""},
       {.definitionsLoaded = false}},
      {"definitions 401",
       "GET",
       "/v1/dispatch/activity-definitions",
       {401, ""},
       {.definitionsLoaded = false}},
      {"definitions malformed",
       "GET",
       "/v1/dispatch/activity-definitions",
       {200, "[1]"},
       {.definitionsLoaded = false}},
      {"activity 401",
       "GET",
       activityPath,
       {401, ""},
       {.authenticated = false, .lastError = expired, .activity = false}},
      {"activity 500", "GET", activityPath, {500, ""}, {.activity = false}},
      {"activity null", "GET", activityPath, {200, "null"}, {.activity = false}},
      {"activity empty", "GET", activityPath, {200, ""}, {.activity = false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CADFixture f;
    f.fake.onSync(kUnits, kAssignments, kDefinitions, kActivity);
    cad::syncState(f.app);
    ASSERT_EQ(f.app.lastError, "");
    const auto firstSync = f.app.lastSync->wall;

    // The second sync sees other lists, and one changed answer.
    f.fake.onSync(R"([{"id":"u1"}])", R"([{"id":"z"}])", kDefinitions, kActivity);
    f.fake.on(row.method, row.path, row.answer);
    cad::syncState(f.app);

    const After& want = row.after;
    EXPECT_EQ(f.app.authenticated, want.authenticated);
    EXPECT_EQ(f.app.cadConnected, want.cadConnected);
    EXPECT_EQ(f.app.lastError, want.lastError);
    EXPECT_EQ(f.app.units.size(), want.listsReplaced ? 1u : 2u);
    EXPECT_EQ(f.app.assignments.size(), want.listsReplaced ? 1u : 4u);
    EXPECT_EQ(f.app.lastSync->wall != firstSync, want.listsReplaced);
    EXPECT_EQ(f.app.activityDefinitionsLoaded, want.definitionsLoaded);
    EXPECT_EQ(f.app.activityDefinitions.size(), want.definitionsLoaded ? 1u : 0u);
    EXPECT_EQ(f.app.currentActivity.has_value(), want.activity);
    // The session outlives every failure.
    EXPECT_EQ(f.app.session.AccessToken, testing::kTestToken);
  }
}

TEST(Sync, ASuccessAfterA401AuthenticatesAgain) {
  CADFixture f;
  f.fake.onSync(kUnits, kAssignments);
  f.fake.on("GET", "/v1/me/units", {401, ""});
  cad::syncState(f.app);
  EXPECT_FALSE(f.app.authenticated);
  EXPECT_FALSE(f.app.cadConnected);
  f.fake.onSync(kUnits, kAssignments);
  cad::syncState(f.app);
  EXPECT_TRUE(f.app.authenticated);
  EXPECT_TRUE(f.app.cadConnected);
  EXPECT_EQ(f.app.lastError, "");
}

// A 401 to a request made with the old token, arriving after a handoff stored a new one,
// leaves the new session as the handoff left it; the old session's failure is not its own.
TEST(Sync, ALate401ToAnOldTokenLeavesTheNewSessionAlone) {
  struct Case {
    const char* name;
    std::function<void(core::App&)> request;
  };
  const Case cases[] = {
      {"synchronisation", [](core::App& app) { cad::syncState(app); }},
      {"single request", [](core::App& app) { (void)cad::apiRequest(app, "GET", "/v1/me/units"); }},
  };
  const std::string newToken = "tok-new-abcdefghijklmnopqrstuvwx";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CADFixture f;
    f.fake.on("GET", "/v1/me/units", {401, R"({"error":"unauthorized"})"});
    {
      core::WriteLock lock(f.app.mu);
      f.app.authenticated = true;  // from an earlier synchronisation
    }
    f.fake.hold();
    std::thread inFlight([&] { c.request(f.app); });
    EXPECT_TRUE(f.fake.waitForRequests(1, std::chrono::seconds(10)));
    {
      // What a handoff stores.
      core::WriteLock lock(f.app.mu);
      f.app.session.AccessToken = newToken;
      f.app.session.LastHandoff = core::Time::now();
      f.app.cadConnected = true;
      f.app.lastError.clear();
    }
    f.fake.release();
    inFlight.join();

    ASSERT_EQ(f.fake.requests().size(), 1u);
    EXPECT_EQ(f.fake.requests()[0].header("Authorization"),
              std::string("Bearer ") + testing::kTestToken);
    EXPECT_TRUE(f.app.authenticated);
    EXPECT_EQ(f.app.lastError, "");
    EXPECT_TRUE(f.app.cadConnected);
    EXPECT_NE(f.app.lastSyncOutcome, core::SyncOutcome::SessionEnded);
    EXPECT_EQ(f.app.session.AccessToken, newToken);
  }
}

// The same answer while the session still holds the token signs it out, as before.
TEST(Sync, A401ToTheCurrentTokenWhileInFlightSignsOut) {
  CADFixture f;
  f.fake.on("GET", "/v1/me/units", {401, R"({"error":"unauthorized"})"});
  {
    core::WriteLock lock(f.app.mu);
    f.app.authenticated = true;
  }
  f.fake.hold();
  std::thread inFlight([&] { cad::syncState(f.app); });
  EXPECT_TRUE(f.fake.waitForRequests(1, std::chrono::seconds(10)));
  {
    // A page refresh hands over the same token again.
    core::WriteLock lock(f.app.mu);
    f.app.session.LastHandoff = core::Time::now();
  }
  f.fake.release();
  inFlight.join();
  EXPECT_FALSE(f.app.authenticated);
  EXPECT_FALSE(f.app.cadConnected);
  EXPECT_EQ(f.app.lastSyncOutcome, core::SyncOutcome::SessionEnded);
  EXPECT_EQ(f.app.lastError.rfind(cad::kSessionEndedPrefix, 0), 0u) << f.app.lastError;
}

TEST(Poll, IntervalRules) {
  struct Row {
    int64_t configured, used;
  };
  const Row rows[] = {{499, 1500},
                      {500, 500},
                      {0, 1500},
                      {-1, 1500},
                      {INT64_MIN, 1500},
                      {86'400'000, 86'400'000},
                      {cad::kMaxPollIntervalMS + 1, cad::kMaxPollIntervalMS},
                      {INT64_MAX, cad::kMaxPollIntervalMS}};
  for (const auto& r : rows)
    EXPECT_EQ(cad::pollInterval(r.configured).count(), r.used) << r.configured;
}

TEST(Poll, SynchronisesEachIntervalUntilStopped) {
  CADFixture f;
  f.fake.onSync(kUnits, kAssignments);
  f.app.config.PollIntervalMS = 500;
  {
    std::jthread loop([&](std::stop_token stop) { cad::runPollLoop(f.app, stop); });
    // Two synchronisations of four requests each.
    ASSERT_TRUE(f.fake.waitForRequests(8, std::chrono::seconds(10)));
  }
  EXPECT_EQ(f.app.units.size(), 2u);
}

TEST(Poll, StopDuringTheWaitEndsWithoutASync) {
  for (bool session : {true, false}) {
    CADFixture f;
    f.fake.onSync(kUnits, kAssignments);
    if (!session) f.app.session = {};
    // The longest interval: only the stop can end this wait (or the wait for a session).
    f.app.config.PollIntervalMS = INT64_MAX;
    std::stop_source stop;
    std::thread loop([&] { cad::runPollLoop(f.app, stop.get_token()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
    loop.join();
    EXPECT_TRUE(f.fake.requests().empty()) << session;
  }
}

TEST(Poll, WithoutASessionTheLoopWaitsAndPollsAnIntervalAfterTheHandoff) {
  CADFixture f;
  f.fake.onSync(kUnits, kAssignments);
  const core::Session session = f.app.session;
  f.app.session = {};
  f.app.config.PollIntervalMS = 1000;
  std::jthread loop([&](std::stop_token stop) { cad::runPollLoop(f.app, stop); });
  // Halfway into a second interval since the start: a loop that kept its own beat would
  // poll half an interval after the handoff.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto handoff = std::chrono::steady_clock::now();
  {
    core::WriteLock lock(f.app.mu);
    f.app.session = session;
  }
  ASSERT_TRUE(f.fake.waitForRequests(1, std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - handoff, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace telvo
