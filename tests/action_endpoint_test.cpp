#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "support/app_fixture.hpp"
#include "support/cad_fixture.hpp"
#include "support/fake_cad.hpp"
#include "support/http_client.hpp"

namespace telvo::actions {
namespace {

using testing::FakeCAD;
using testing::postJSON;
using testing::ServerFixture;

const char* kUnits = R"([{"id":"u1","callsign":"1A"}])";

// The real server whose session points at a fake CAD service that knows one unit.
struct Endpoint {
  FakeCAD fake;
  ServerFixture server;

  Endpoint() {
    fake.onSync(kUnits, "[]");
    fake.on("POST", "/v1/units/u1/emergency", {204, ""});
    testing::signIn(server.app(), fake);
    testing::selectUnit(server.app(), "u1");
  }

  nlohmann::ordered_json post(const std::string& body, int expectStatus) {
    auto r = postJSON(server.port(), "/v1/actions", body);
    EXPECT_EQ(r.status, expectStatus) << r.body;
    EXPECT_EQ(r.body.back(), '\n');
    return nlohmann::ordered_json::parse(r.body, nullptr, false);
  }
  size_t requestsTo(const std::string& path) { return fake.requestsTo(path).size(); }
};

std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(ActionEndpoint, SuccessRunsOneSynchronisationAndCarriesItsOwnLogEntry) {
  Endpoint e;
  auto r = e.post(R"({"action":" Emergency.Clear ","source":"  Stream DECK "})", 200);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"ok", "route", "state"}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["route"], "/v1/units/u1/emergency");
  const auto& entry = r["state"]["lastAction"];
  EXPECT_EQ(entry["source"], "stream deck");
  EXPECT_EQ(entry["action"], "emergency.clear");
  EXPECT_EQ(entry["success"], true);
  EXPECT_FALSE(entry.contains("unitId"));  // the request named no unit
  EXPECT_EQ(r["state"]["recentActions"].size(), 1u);
  EXPECT_EQ(r["state"]["authenticated"], true);  // the follow-up synchronisation ran
  EXPECT_EQ(e.requestsTo("/v1/me/units"), 1u);
  EXPECT_EQ(e.requestsTo("/v1/units/u1/emergency"), 1u);
}

TEST(ActionEndpoint, FailureAnswers422WithTheSnapshotAndNoSynchronisation) {
  Endpoint e;
  auto r = e.post(R"({"action":"assignment.progress","value":" en_route "})", 422);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"error", "ok", "route", "state"}));
  EXPECT_EQ(r["error"], "no active assignment");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["route"], "/v1/calls//assignments/u1/status");
  const auto& entry = r["state"]["lastAction"];
  EXPECT_EQ(entry["source"], "dashboard");
  EXPECT_EQ(entry["value"], "en_route");
  EXPECT_EQ(entry["success"], false);
  EXPECT_EQ(entry["error"], "no active assignment");
  EXPECT_EQ(e.requestsTo("/v1/me/units"), 0u);

  auto unknown = e.post(R"({"action":"fly","unitId":"nope"})", 422);
  EXPECT_EQ(unknown["route"], "");
  EXPECT_EQ(unknown["error"], "unsupported action \"fly\"");
  EXPECT_EQ(unknown["state"]["lastAction"]["unitId"], "nope");
}

TEST(ActionEndpoint, A401FromTheCadServiceMarksTheSessionExpired) {
  Endpoint e;
  e.fake.on("POST", "/v1/units/u1/emergency",
            {401, R"({"error":"session_revoked","message":"x"})"});
  auto r = e.post(R"({"action":"emergency.activate"})", 422);
  EXPECT_EQ(
      r["error"],
      "TELVO API 401: The TELVO session is no longer valid; sign in again and refresh Companion.");
  EXPECT_EQ(r["state"]["authenticated"], false);
  EXPECT_EQ(r["state"]["lastError"],
            "CAD session expired; keep TELVO open to refresh Companion authentication");
}

TEST(ActionEndpoint, RefreshRunsTwoSynchronisations) {
  Endpoint e;
  auto r = e.post(R"({"action":"cad.refresh"})", 200);
  EXPECT_EQ(r["route"], "state-refresh");
  EXPECT_EQ(e.requestsTo("/v1/me/units"), 2u);
}

TEST(ActionEndpoint, RefusedRequestsLeaveNoTrace) {
  Endpoint e;
  auto get = testing::fetch(e.server.port(), "GET", "/v1/actions");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "method not allowed\n");
  auto bad = e.post(R"({"action":"cad.refresh","actions":1})", 400);
  EXPECT_EQ(bad["error"], "json: unknown field \"actions\"");
  auto preflight = testing::fetch(
      e.server.port(), "OPTIONS", "/v1/actions",
      {{"Origin", "http://localhost:17891"}, {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Private-Network"), "true");
  EXPECT_TRUE(e.server.app().publicState().RecentActions.empty());
  EXPECT_TRUE(e.fake.requests().empty());
}

TEST(ActionEndpoint, NavigationIsHandedToTheBrowserLink) {
  Endpoint e;
  auto r = e.post(R"({"action":"nav.open","target":"nowhere"})", 422);
  EXPECT_EQ(r["route"], "browser");
  EXPECT_EQ(r["error"], "unknown navigation target");
}

}  // namespace
}  // namespace telvo::actions
