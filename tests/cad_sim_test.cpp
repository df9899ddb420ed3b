// The CAD simulator as a child process: its CAD API behind the token check, the field
// actions' effect on what the next read shows, the control endpoints, the command line,
// and a session handed to the real companion.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/app_fixture.hpp"
#include "support/cad_sim_process.hpp"
#include "support/fake_cad.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/wait_for.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CADSimProcess;
using testing::FakeCAD;
using testing::HttpReply;
using testing::waitFor;

// Throws when the reply is not JSON, which ends the test as failed.
json body(const HttpReply& r) {
  return json::parse(r.body);
}

// A simulator that hands its session to a fake companion, which tells the tests the token.
class CadSim : public ::testing::Test {
 protected:
  // The reply is scripted in the constructor, before SetUp starts the simulator, so that its very
  // first handoff is accepted and the token is there to read.
  CadSim() {
    companion.on("POST", "/v1/auth/handoff", {200, R"({"accepted":true,"version":"0.1.2"})"});
  }

  void SetUp() override {
    sim = std::make_unique<CADSimProcess>(
        std::vector<std::string>{"--companion", companion.baseURL()});
    // The simulator picks its own token, so the tests learn it from the handoff body. Each test
    // starts with one handoff already recorded.
    token = awaitHandoff(1);
  }

  // The token of the `n`-th handoff the fake companion received.
  std::string awaitHandoff(size_t n) {
    // EXPECT_TRUE records a timeout but does not stop the function, so the size is checked again
    // below before indexing. A timeout gives an empty token. n counts from 1: the first handoff is
    // all[0].
    EXPECT_TRUE(waitFor([&] { return handoffs().size() >= n; }, 10s));
    auto all = handoffs();
    if (all.size() < n) return {};
    return json::parse(all[n - 1].body).at("accessToken").get<std::string>();
  }
  std::vector<testing::RecordedRequest> handoffs() {
    return companion.requestsTo("/v1/auth/handoff");
  }

  // An empty bearer stands for the fixture's token, so a request without a token, or with a
  // malformed header, has to go through testing::fetch directly.
  HttpReply cad(const std::string& method, const std::string& path, const std::string& payload = "",
                const std::string& bearer = "") {
    std::vector<std::pair<std::string, std::string>> headers{
        {"Authorization", "Bearer " + (bearer.empty() ? token : bearer)}};
    if (!payload.empty()) headers.emplace_back("Content-Type", "application/json");
    return testing::fetch(sim->port(), method, path, headers, payload);
  }
  // For reads that must succeed: a status other than 200 is recorded as a failure with the path
  // and the body, and the body is parsed all the same.
  json get(const std::string& path) {
    auto r = cad("GET", path);
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return body(r);
  }
  // Sends no Authorization header: the /sim endpoints work without the token, also after it has
  // been revoked.
  HttpReply control(const std::string& method, const std::string& path,
                    const std::string& payload = "") {
    return testing::fetch(sim->port(), method, path, {{"Content-Type", "application/json"}},
                          payload);
  }

  // Members are destroyed in reverse order, so the companion outlives the simulator that posts to
  // it. Keep it declared first.
  FakeCAD companion;
  std::unique_ptr<CADSimProcess> sim;
  std::string token;
};

TEST_F(CadSim, HandsOffItsSessionWithoutOriginAndChecksTheToken) {
  // at(0) throws if no handoff arrived, where [0] would read past the end.
  auto first = handoffs().at(0);
  EXPECT_FALSE(first.has("Origin"));
  EXPECT_EQ(json::parse(first.body), (json{{"apiBaseUrl", sim->baseURL()},
                                           {"cadUrl", sim->baseURL()},
                                           {"accessToken", token},
                                           {"tenantId", "demo"},
                                           {"userId", "demo-user"},
                                           {"displayName", "Demo Dispatcher"}}));
  EXPECT_GE(token.size(), 32u);

  const json unauthorized = {{"error", "unauthorized"}, {"message", "Sign in again."}};
  // Three ways to fail the check: no header, the right token with one character too many, and the
  // right token without the "Bearer " scheme. All get the same answer.
  for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {}, {{"Authorization", "Bearer " + token + "x"}}, {{"Authorization", token}}}) {
    auto r = testing::fetch(sim->port(), "GET", "/v1/me/units", headers);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(body(r), unauthorized);
  }
  auto units = get("/v1/me/units");
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0]["callsign"], "1A12");
  EXPECT_EQ(units[0]["currentCallId"], "");
  EXPECT_EQ(get("/v1/me/assignments").size(), 2u);
  auto codes = get("/v1/dispatch/activity-definitions");
  EXPECT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0]["code"], "busy");
  // A unit without an activity answers 200 with the JSON value null, not 404; that status is for
  // units the world does not have.
  EXPECT_TRUE(get("/v1/me/units/unit-1a12/activity").is_null());

  // The token must not reach either output stream, while the log line about the handoff itself
  // must be there.
  EXPECT_EQ(sim->process().stdoutText().find(token), std::string::npos);
  EXPECT_EQ(sim->process().stderrText().find(token), std::string::npos);
  EXPECT_NE(sim->process().stderrText().find("handed the session to " + companion.baseURL()),
            std::string::npos);
}

TEST(CadSimHandoff, RetriesEverySecondUntilTheCompanionAccepts) {
  FakeCAD companion;
  companion.on("POST", "/v1/auth/handoff", {503, "starting"});
  CADSimProcess sim({"--companion", companion.baseURL()});
  // The second request proves a retry, as the first was answered with 503.
  ASSERT_TRUE(companion.waitForRequests(2, 10s));
  companion.on("POST", "/v1/auth/handoff", {200, "{}"});
  // Counted after the reply was switched to 200, so the request awaited next is one that arrives
  // after the switch and is accepted.
  const size_t before = companion.requests().size();
  ASSERT_TRUE(companion.waitForRequests(before + 1, 10s));
  ASSERT_TRUE(sim.process().waitForStderr("handed the session to", 5s));
  // One line for the failure, however often it repeated, and one for the success.
  const std::string log = sim.process().stderrText();
  const auto failed = log.find("failed: status 503: starting");
  ASSERT_NE(failed, std::string::npos) << log;
  // Searching from one character past the first hit finds any second "failed". At least two
  // attempts got a 503, so one line per attempt would show up here.
  EXPECT_EQ(log.find("failed", failed + 1), std::string::npos) << log;
}

// One field action and what must hold afterwards. check receives three fresh reads: the units, the
// assignments and the activity of unit-1a12.
struct ActionCase {
  const char* name;
  const char* method;
  const char* path;
  const char* payload;
  std::function<void(const json& units, const json& assignments, const json& activity)> check;
};

TEST_F(CadSim, EachFieldActionChangesWhatTheNextReadShows) {
  // The rows share one simulator and run in order, so each starts from the world the one before it
  // left. "activity clear" needs the traffic stop set above it, and "emergency clear" needs the
  // mayday. Self-clear stays last: it removes call-1001, after which call-1002 moves from a[1] to
  // a[0] and the indexes used by the earlier rows would no longer fit.
  const ActionCase cases[] = {
      {"status", "POST", "/v1/me/units/unit-1a12/status", R"({"status":"out_of_service"})",
       [](const json& u, const json&, const json&) {
         EXPECT_EQ(u[0]["status"], "out_of_service");
         EXPECT_EQ(u[0]["statusDisplay"], "Out of Service");
       }},
      {"activity", "POST", "/v1/me/units/unit-1a12/activity", R"({"code":"traffic_stop"})",
       [](const json&, const json&, const json& act) {
         EXPECT_EQ(act["code"], "traffic_stop");
         EXPECT_EQ(act["label"], "Traffic Stop");
         EXPECT_EQ(act["availabilityEffect"], "unavailable");
         EXPECT_TRUE(act["startedAt"].is_string());
       }},
      {"activity clear", "DELETE", "/v1/me/units/unit-1a12/activity", "",
       [](const json&, const json&, const json& act) { EXPECT_TRUE(act.is_null()); }},
      {"emergency", "POST", "/v1/units/unit-1a12/emergency",
       R"({"note":"TELVO Companion activation","state":"mayday"})",
       [](const json& u, const json&, const json&) {
         EXPECT_EQ(u[0]["emergencyState"], "mayday");
       }},
      {"emergency clear", "POST", "/v1/units/unit-1a12/emergency",
       R"({"note":"TELVO Companion clear","state":"clear"})",
       [](const json& u, const json&, const json&) { EXPECT_EQ(u[0]["emergencyState"], ""); }},
      {"acknowledge", "POST", "/v1/calls/call-1001/assignments/unit-1a12/acknowledge", "{}",
       [](const json&, const json& a, const json&) {
         EXPECT_TRUE(a[0]["acknowledgedAt"].is_string());
         EXPECT_TRUE(a[1]["acknowledgedAt"].is_null());
       }},
      // The second assignment has no callId: its id names the call.
      {"progress", "POST", "/v1/calls/call-1002/assignments/unit-1a12/status",
       R"({"status":"on_scene"})",
       [](const json& u, const json& a, const json&) {
         EXPECT_EQ(a[1]["status"], "on_scene");
         EXPECT_TRUE(a[1]["arrivedAt"].is_string());
         EXPECT_TRUE(a[1]["enrouteAt"].is_null());
         EXPECT_EQ(u[0]["status"], "on_scene");
         EXPECT_EQ(u[0]["statusDisplay"], "On Scene");
       }},
      {"self-clear", "POST", "/v1/calls/call-1001/self-clear",
       R"({"note":"Cleared from TELVO Companion","unitId":"unit-1a12"})",
       [](const json&, const json& a, const json&) {
         ASSERT_EQ(a.size(), 1u);
         EXPECT_EQ(a[0]["id"], "call-1002");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = cad(c.method, c.path, c.payload);
    // Stops the test at the first refused action, since later rows build on its effect.
    ASSERT_EQ(r.status, 200) << r.body;
    c.check(get("/v1/me/units"), get("/v1/me/assignments"), get("/v1/me/units/unit-1a12/activity"));
  }
}

TEST_F(CadSim, SelfClearEndsTheUnitsCurrentCallAndEscapedIdsAreDecoded) {
  // PUT replaces the whole world, so the test reads it, edits two fields and sends all of it back.
  json world = body(control("GET", "/sim/world"));
  world["units"][0]["id"] = "a/b c";
  // The starting world leaves currentCallId empty, so without this line the check after self-clear
  // would pass even if nothing had been cleared.
  world["units"][0]["currentCallId"] = "call-1001";
  ASSERT_EQ(control("PUT", "/sim/world", world.dump()).status, 200);

  auto r = cad("POST", "/v1/calls/call-1001/self-clear", R"({"unitId":"a/b c"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(get("/v1/me/units")[0]["currentCallId"], "");
  // The id "a/b c" holds a slash and a space. In the path it is sent as "a%2Fb%20c", which must be
  // split at the slashes first and decoded afterwards; the other order would see one segment too
  // many. In the JSON body above, the id goes unescaped.
  ASSERT_EQ(cad("POST", "/v1/me/units/a%2Fb%20c/status", R"({"status":"out_of_service"})").status,
            200);
  EXPECT_EQ(get("/v1/me/units")[0]["status"], "out_of_service");
}

TEST_F(CadSim, RefusesUnknownTargetsAndBadBodiesWithoutChangingTheWorld) {
  // Taken before any of the refused requests and compared once after the last, so a change made by
  // any row would show.
  const json before = body(control("GET", "/sim/world"));
  struct Case {
    const char* method;
    const char* path;
    const char* payload;
    unsigned status;
    const char* error;
  } cases[] = {
      {"POST", "/v1/me/units/nobody/status", R"({"status":"available"})", 404, "not_found"},
      {"GET", "/v1/me/units/nobody/activity", "", 404, "not_found"},
      {"POST", "/v1/calls/no-call/assignments/unit-1a12/acknowledge", "{}", 404, "not_found"},
      {"POST", "/v1/calls/call-1001/self-clear", R"({"unitId":"nobody"})", 404, "not_found"},
      {"POST", "/v1/me/units/unit-1a12/status", "not json", 400, "bad_request"},
      {"POST", "/v1/me/units/unit-1a12/status", R"({"status":5})", 400, "bad_request"},
      {"POST", "/v1/units/unit-1a12/emergency", R"(["mayday"])", 400, "bad_request"},
      {"POST", "/v1/me/units/unit-1a12/status", R"({"status":"busy"})", 422, "invalid_unit_status"},
      {"POST", "/v1/me/units/unit-1a12/activity", R"({"code":"nap"})", 422,
       "invalid_activity_code"},
      {"POST", "/v1/me/units/un%zzit/status", R"({"status":"available"})", 400, "bad_request"},
  };
  // The rows separate three kinds of refusal: 404 for a unit or call that does not exist, 400 for
  // a body or path that cannot be read, such as a numeric status or the broken escape "%zz", and
  // 422 for a well-formed value outside the known set. "busy" is an activity code but not a unit
  // status, hence 422.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.payload);
    auto r = cad(c.method, c.path, c.payload);
    EXPECT_EQ(r.status, c.status) << r.body;
    // value() gives "" when the key is missing, so a reply without an error code fails the
    // comparison instead of throwing.
    EXPECT_EQ(body(r).value("error", ""), c.error);
    EXPECT_TRUE(body(r)["message"].is_string());
  }
  EXPECT_EQ(body(control("GET", "/sim/world")), before);
}

TEST_F(CadSim, WorldRoundTripsAndMissingKeysBecomeEmpty) {
  // nlohmann::json turns a braced list of string-keyed pairs into an object and other lists into
  // arrays. So units becomes an array holding one object, while activities becomes an object keyed
  // by unit id, with u9 as its key.
  const json world = {
      {"units", {{{"id", "u9"}, {"callsign", "9X9"}}}},
      {"activities", {{"u9", {{"id", "a1"}, {"code", "busy"}, {"label", "Busy"}}}}}};
  auto put = control("PUT", "/sim/world", world.dump());
  ASSERT_EQ(put.status, 200) << put.body;
  const json got = body(control("GET", "/sim/world"));
  // The reply to a PUT is the world as stored, with the defaults filled in: a missing status reads
  // as "" and a missing list as [].
  EXPECT_EQ(got, body(put));
  EXPECT_EQ(got["units"][0]["callsign"], "9X9");
  EXPECT_EQ(got["units"][0]["status"], "");
  EXPECT_EQ(got["assignments"], json::array());
  EXPECT_EQ(got["activityDefinitions"], json::array());
  EXPECT_EQ(get("/v1/me/units/u9/activity")["code"], "busy");
  EXPECT_EQ(get("/v1/me/units").size(), 1u);
  // What GET gave, PUT back, gives the same world.
  ASSERT_EQ(control("PUT", "/sim/world", got.dump()).status, 200);
  EXPECT_EQ(body(control("GET", "/sim/world")), got);

  // Broken JSON, an array in place of the object, and units as an object in place of a list. None
  // of them may replace the world, not even in part.
  for (const char* bad : {"{", "[]", R"({"units":{}})"})
    EXPECT_EQ(control("PUT", "/sim/world", bad).status, 400) << bad;
  EXPECT_EQ(body(control("GET", "/sim/world")), got);
}

TEST_F(CadSim, RevokeEndsTheTokenAndHandoffIssuesAFreshOne) {
  // After a revoke the simulator still recognises the old token and says session_revoked, which
  // differs from the answer to a token it does not know.
  ASSERT_EQ(control("POST", "/sim/revoke").status, 200);
  auto r = cad("GET", "/v1/me/units");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(body(r)["error"], "session_revoked");

  // The count is taken before the new handoff is asked for, so seen + 1 picks that one: with one
  // handoff recorded so far, it waits for the second.
  const size_t seen = handoffs().size();
  ASSERT_EQ(control("POST", "/sim/handoff").status, 200);
  const std::string fresh = awaitHandoff(seen + 1);
  EXPECT_NE(fresh, token);
  EXPECT_EQ(cad("GET", "/v1/me/units", "", fresh).status, 200);
  r = cad("GET", "/v1/me/units");
  EXPECT_EQ(r.status, 401);
  // Once a fresh token has been issued, the old one is no longer remembered as revoked and gets
  // the plain unauthorized answer.
  EXPECT_EQ(body(r)["error"], "unauthorized");

  // The companion now refuses the session. The control endpoint passes that on as 502, because the
  // failure lies with the server behind it and not with the caller's request.
  companion.on("POST", "/v1/auth/handoff", {422, R"({"error":"accessToken is required"})"});
  r = control("POST", "/sim/handoff");
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(body(r)["error"].is_string());
}

TEST_F(CadSim, ControlEndpointsRefuseWebPages) {
  // Browsers send "null" as the Origin of, for example, sandboxed frames, so it has to be refused
  // like a foreign site.
  for (const char* origin : {"https://evil.example", "null"}) {
    auto r = testing::fetch(sim->port(), "POST", "/sim/revoke", {{"Origin", origin}});
    EXPECT_EQ(r.status, 403) << origin;
  }
  // The token still works, so the refused revoke calls had no effect.
  EXPECT_EQ(cad("GET", "/v1/me/units").status, 200);
}

TEST_F(CadSim, ScriptedFailureAnswersTheNextFieldActionOnly) {
  // The status becomes the HTTP status of the scripted reply; error and message become its body.
  const json failure = {{"status", 422}, {"error", "invalid_unit_status"}, {"message", "Not now."}};
  ASSERT_EQ(control("POST", "/sim/fail", failure.dump()).status, 200);
  // Reads are not field actions and leave the failure waiting.
  EXPECT_EQ(cad("GET", "/v1/me/units").status, 200);
  auto r = cad("POST", "/v1/me/units/unit-1a12/status", R"({"status":"out_of_service"})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(body(r), (json{{"error", "invalid_unit_status"}, {"message", "Not now."}}));
  // The scripted failure replaces the action instead of following it: the unit keeps its old
  // status. The same request sent again goes through, as the failure is used up by one action.
  EXPECT_EQ(get("/v1/me/units")[0]["status"], "available");
  r = cad("POST", "/v1/me/units/unit-1a12/status", R"({"status":"out_of_service"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(get("/v1/me/units")[0]["status"], "out_of_service");

  EXPECT_EQ(control("POST", "/sim/fail", "{").status, 400);
  // HTTP status codes have three digits, so 99 is refused when the failure is scripted, before any
  // action could be answered with it.
  EXPECT_EQ(control("POST", "/sim/fail", R"({"status":99})").status, 400);
}

TEST_F(CadSim, RequestsListsTheFieldActionsInOrder) {
  ASSERT_EQ(cad("POST", "/v1/me/units/unit-1a12/activity", R"({"code":"busy"})").status, 200);
  // This read sits between the two actions and must not appear in the list below.
  ASSERT_EQ(cad("GET", "/v1/me/units").status, 200);
  ASSERT_EQ(cad("DELETE", "/v1/me/units/unit-1a12/activity").status, 200);
  // The order is that of arrival. A JSON payload is listed as parsed JSON, and an action without
  // one has null as its body.
  EXPECT_EQ(
      body(control("GET", "/sim/requests")),
      (json{
          {{"method", "POST"},
           {"path", "/v1/me/units/unit-1a12/activity"},
           {"body", {{"code", "busy"}}}},
          {{"method", "DELETE"}, {"path", "/v1/me/units/unit-1a12/activity"}, {"body", nullptr}}}));
}

TEST(CadSimCommandLine, BadArgumentsExitTwoWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--listen"},
      {"--listen", "0.0.0.0:0"},
      {"--listen", "192.0.2.1:80"},
      {"--listen", "127.0.0.1"},
      {"--listen", "127.0.0.1:70000"},
      {"--companion", "https://127.0.0.1:17891"},
      {"--no-handoff=yes"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    testing::ChildProcess child(TELVO_CAD_SIM, args, testing::currentEnvironment());
    EXPECT_EQ(child.wait(10s), 2);
    EXPECT_NE(child.stderrText().find("usage: telvo-cad-sim"), std::string::npos)
        << child.stderrText();
    // Usage goes to stderr. Stdout stays empty, since a parent process may read the listening line
    // from it.
    EXPECT_EQ(child.stdoutText(), "");
  }
}

TEST(CadSimCommandLine, PrintsOneListeningLineAndEndsCleanlyOnSignals) {
  for (int sig : {SIGINT, SIGTERM}) {
    CADSimProcess sim;
    // The whole of stdout is compared, so any extra line would fail here too.
    EXPECT_EQ(sim.process().stdoutText(), "listening on " + sim.baseURL() + "\n");
    sim.process().signal(sig);
    // Exit code 0 means the process handled the signal and returned normally; by default SIGINT
    // and SIGTERM would kill it.
    EXPECT_EQ(sim.process().wait(10s), 0);
  }
}

TEST(CadSimWithCompanion, TheCompanionSignsInThroughTheSimulatorAndActsOnIt) {
  testing::TempDir home;
  // The port is chosen up front because both sides need it: the companion in its settings and the
  // simulator in its --companion argument.
  const unsigned short port = testing::freePort();
  const auto env = testing::environmentWithHome(
      home.path().string(), R"({"listen":"127.0.0.1:)" + std::to_string(port) + R"("})");
  testing::ChildProcess companion(TELVO_BINARY, {"--background"}, env);
  // Started second, it hands off as soon as the companion listens.
  CADSimProcess sim({"--companion", "http://127.0.0.1:" + std::to_string(port)});

  json state;
  const bool signedIn = waitFor(
      [&] {
        // fetch throws while nothing accepts the connection. Catching it here turns that into
        // another round of polling instead of a failed test.
        try {
          auto r = testing::fetch(port, "GET", "/v1/state");
          if (r.status != 200) return false;
          state = json::parse(r.body);
        } catch (const std::exception&) {
          return false;  // not listening yet
        }
        // Being signed in is not enough, because the checks below also read the units and the
        // current assignment. If units is missing, operator[] adds it as null, so is_array() is
        // simply false and the polling goes on.
        return state["authenticated"] == true && state["units"].is_array() &&
               state.contains("currentAssignment");
      },
      15s);
  ASSERT_TRUE(signedIn) << state.dump() << "\n" << companion.stderrText();
  EXPECT_EQ(state["units"].size(), 3u);
  EXPECT_EQ(state["selectedUnit"]["callsign"], "1A12");
  EXPECT_EQ(state["currentAssignment"]["callId"], "call-1001");
  EXPECT_TRUE(state["activityDefinitionsLoaded"].get<bool>());

  // The action names no unit. The companion applies it to the selected one, which is why the route
  // in the reply contains unit-1a12.
  auto r = testing::postJSON(port, "/v1/actions",
                             R"({"action":"unit.status","value":"out_of_service"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(body(r)["route"], "/v1/me/units/unit-1a12/status");
  // Read again from the companion, not the simulator: its own state must show the new status once
  // the action has been answered.
  state = body(testing::fetch(port, "GET", "/v1/state"));
  EXPECT_EQ(state["selectedUnit"]["status"], "out_of_service");
  EXPECT_EQ(state["selectedUnit"]["statusDisplay"], "Out of Service");
  EXPECT_EQ(state["lastAction"]["success"], true);

  companion.signal(SIGTERM);
  EXPECT_EQ(companion.wait(5s), 0);
}

}  // namespace
}  // namespace telvo
