// The session handoff over real sockets, and the synchronisation it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/app_fixture.hpp"
#include "support/fake_cad.hpp"
#include "support/http_client.hpp"
#include "support/system.hpp"

namespace telvo {
namespace {

using testing::FakeAnswer;
using testing::FakeCAD;
using testing::fetch;
using testing::postJSON;
using testing::ServerFixture;

const std::string kToken = "handoff-token-0123456789abcdef";

std::string body(const std::string& apiBase, const std::string& token,
                 const std::string& extra = "") {
  return R"({"apiBaseUrl":")" + apiBase + R"(","cadUrl":"https://cad.telvo.example/",)" +
         R"("accessToken":")" + token + "\"" + extra + "}";
}

// A fixture whose allowed origins include the fake CAD service's origin. The fake is
// declared after the server so that it goes first, ending any synchronisation in flight.
struct Handoff : ::testing::Test {
  ServerFixture server;
  FakeCAD fake;

  Handoff() {
    core::WriteLock lock(server.app().mu);
    server.app().config.AllowedOrigins = {fake.baseURL(), "http://127.0.0.1:1"};
  }

  // Polls /v1/state until `done` holds or the time runs out; returns the last snapshot.
  nlohmann::json stateWhen(const std::function<bool(const nlohmann::json&)>& done) {
    nlohmann::json state;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      state = nlohmann::json::parse(fetch(server.port(), "GET", "/v1/state").body);
      if (done(state)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
  }
};

TEST_F(Handoff, RefusalsChangeNothing) {
  struct Row {
    std::string method, origin, contentType, body;
    int status;
    std::string reply;
  };
  const std::string api = fake.baseURL();
  const Row rows[] = {
      {"POST", "", "application/json", body(api, std::string(19, 't')), 422,
       R"({"error":"accessToken is required"})"},
      {"POST", "", "application/json", body("not a url", "short"), 422,
       R"({"error":"accessToken is required"})"},
      {"POST", "", "application/json", body("cad.telvo.example/api", kToken), 422,
       R"({"error":"invalid apiBaseUrl"})"},
      {"POST", "http://127.0.0.1:1", "application/json", body(api, kToken), 422,
       R"({"error":"apiBaseUrl must match the CAD origin"})"},
      {"POST", "", "application/json", body(api, kToken, R"(,"extra":1)"), 400,
       R"({"error":"json: unknown field \"extra\""})"},
      {"POST", "", "text/plain", body(api, kToken), 400,
       R"({"error":"content-type must be application/json"})"},
      {"POST", "", "application/json", "", 400, R"({"error":"EOF"})"},
      {"GET", "", "", "", 405, "method not allowed"},
      {"POST", "https://evil.example", "application/json", body(api, kToken), 403,
       "origin not allowed"},
      {"OPTIONS", api, "", "", 204, ""},
  };
  for (const auto& row : rows) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!row.origin.empty()) headers.emplace_back("Origin", row.origin);
    if (!row.contentType.empty()) headers.emplace_back("Content-Type", row.contentType);
    auto reply = fetch(server.port(), row.method, "/v1/auth/handoff", headers, row.body);
    EXPECT_EQ(reply.status, row.status) << row.body;
    EXPECT_EQ(reply.body, row.reply.empty() ? "" : row.reply + "\n") << row.body;
  }
  auto& app = server.app();
  core::ReadLock lock(app.mu);
  EXPECT_TRUE(app.session.APIBaseURL.empty());
  EXPECT_TRUE(app.session.LastHandoff.isZero());
  EXPECT_FALSE(app.cadConnected);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Handoff, AcceptsStoresAndRepliesWithoutWaitingForTheSync) {
  auto& app = server.app();
  {
    core::WriteLock lock(app.mu);
    app.units.resize(1);
    app.units[0].ID = "old";
    app.lastError = "earlier failure";
    app.activityDefinitions = {{"busy", "Busy", ""}};
    app.activityDefinitionsLoaded = true;
  }
  // The synchronisation hangs at its first request.
  fake.on("GET", "/api/v1/me/units", {200, "[]", std::chrono::seconds(30)});
  const std::string token(20, 'k');  // the shortest accepted
  std::string origin = fake.baseURL();
  std::transform(origin.begin(), origin.end(), origin.begin(), ::toupper);
  auto reply = postJSON(server.port(), "/v1/auth/handoff",
                        body(fake.baseURL() + "/api///", token,
                             R"(,"tenantId":"t1","userId":"u1","displayName":"Dana")"),
                        {{"Origin", origin}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"accepted\":true,\"version\":\"0.1.2\"}\n");
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), origin);

  ASSERT_TRUE(fake.waitForRequests(1, std::chrono::seconds(10)));
  auto req = fake.requests()[0];
  EXPECT_EQ(req.target, "/api/v1/me/units");
  EXPECT_EQ(req.header("Authorization"), "Bearer " + token);

  // The reply came while the synchronisation was still waiting for the CAD service.
  core::ReadLock lock(app.mu);
  EXPECT_EQ(app.session.APIBaseURL, fake.baseURL() + "/api");
  EXPECT_EQ(app.session.CADURL, "https://cad.telvo.example");
  EXPECT_EQ(app.session.AccessToken, token);
  EXPECT_EQ(app.session.TenantID, "t1");
  EXPECT_EQ(app.session.UserID, "u1");
  EXPECT_EQ(app.session.DisplayName, "Dana");
  EXPECT_FALSE(app.session.LastHandoff.isZero());
  EXPECT_TRUE(app.cadConnected);
  EXPECT_FALSE(app.authenticated);
  EXPECT_EQ(app.lastError, "");
  EXPECT_TRUE(app.activityDefinitions.empty());
  EXPECT_FALSE(app.activityDefinitionsLoaded);
  ASSERT_EQ(app.units.size(), 1u);
  EXPECT_EQ(app.units[0].ID, "old");
}

TEST_F(Handoff, StateShowsTheSynchronisedListsAndASecondHandoffReplacesTheSession) {
  fake.onSync(R"([{"id":"u1","currentCallId":"c2"},{"id":"u2"}])",
              R"([{"id":"a","callId":"c1","priority":2},{"id":"b","callId":"c2","priority":1}])",
              R"([{"code":"BUSY","label":"Busy"}])", R"({"code":"busy"})");
  ASSERT_EQ(postJSON(server.port(), "/v1/auth/handoff", body(fake.baseURL(), kToken)).status, 200);

  auto state = stateWhen([](const auto& s) { return s.contains("currentActivity"); });
  ASSERT_TRUE(state.contains("currentActivity")) << state.dump();
  EXPECT_EQ(state["authenticated"], true);
  EXPECT_EQ(state["cadConnected"], true);
  EXPECT_FALSE(state.contains("lastError"));
  EXPECT_TRUE(state.contains("lastSyncAt"));
  ASSERT_EQ(state["units"].size(), 2u);
  ASSERT_EQ(state["assignments"].size(), 2u);
  EXPECT_EQ(state["assignments"][0]["id"], "b");
  EXPECT_EQ(state["selectedUnit"]["id"], "u1");
  EXPECT_EQ(state["currentAssignment"]["id"], "b");
  EXPECT_EQ(state["currentActivity"]["code"], "busy");
  EXPECT_EQ(state["activityDefinitions"],
            nlohmann::json::parse(R"([{"code":"busy","label":"Busy"}])"));
  EXPECT_EQ(state["activityDefinitionsLoaded"], true);
  EXPECT_EQ(state.dump().find(kToken), std::string::npos);

  // A second handoff: the next synchronisation hangs, so what the handoff itself did shows.
  fake.on("GET", "/v1/me/units", {200, "[]", std::chrono::seconds(30)});
  fake.clearRequests();
  const std::string token2 = kToken + "-second";
  ASSERT_EQ(postJSON(server.port(), "/v1/auth/handoff", body(fake.baseURL(), token2)).status, 200);
  ASSERT_TRUE(fake.waitForRequests(1, std::chrono::seconds(10)));
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer " + token2);
  state = nlohmann::json::parse(fetch(server.port(), "GET", "/v1/state").body);
  EXPECT_EQ(state["activityDefinitions"], nullptr);
  EXPECT_EQ(state["activityDefinitionsLoaded"], false);
  EXPECT_EQ(state["units"].size(), 2u);
  EXPECT_EQ(state.dump().find(token2), std::string::npos);
}

// Each handoff used to start a synchronisation thread of its own: a storm of them against a
// slow CAD service left one thread per handoff.
TEST_F(Handoff, AStormOfHandoffsCostsOneSynchronisationAtATimeAndTheLastSessionIsSynchronised) {
  fake.onSync("[]", "[]");
  fake.on("GET", "/v1/me/units", {200, "[]", std::chrono::seconds(2)});
  const size_t threadsBefore = testing::threadsOfThisProcess();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(postJSON(server.port(), "/v1/auth/handoff",
                       body(fake.baseURL(), kToken + "-" + std::to_string(i)))
                  .status,
              200);
  }
  // One synchronisation runs (waiting on the CAD service) and one waits to follow it: one
  // thread, where there were a hundred (the slack is for the CAD client's own helpers; WinHTTP
  // runs its requests on the system's thread pool, which starts a few more).
#ifdef _WIN32
  const size_t slack = 6;
#else
  const size_t slack = 3;
#endif
  EXPECT_LE(testing::threadsOfThisProcess(), threadsBefore + slack);
  // Each run reads the session stored last when it starts; on a slow machine the storm can
  // outlast a run, so more than two may happen, but never out of order, and the last one
  // carries the last session.
  const std::string last = "Bearer " + kToken + "-99";
  const auto unitsRequests = [&] { return fake.requestsTo("/v1/me/units"); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((unitsRequests().empty() || unitsRequests().back().header("Authorization") != last) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto units = unitsRequests();
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units.back().header("Authorization"), last);
  int previous = -1;
  for (const auto& request : units) {
    const std::string auth = request.header("Authorization");
    const int index = std::stoi(auth.substr(auth.rfind('-') + 1));
    EXPECT_GT(index, previous) << auth;
    previous = index;
  }
  // One run at a time against a 2-second answer: far fewer runs than handoffs.
  EXPECT_LE(units.size(), 10u);
}

}  // namespace
}  // namespace telvo
