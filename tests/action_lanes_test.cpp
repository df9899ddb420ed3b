// Actions against a slow CAD service, with the real server and real clients that give up: an
// emergency never waits behind other actions, the worker queue is bounded (503 past it), and
// an action whose client has gone before it could start is never sent late.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/app_fixture.hpp"
#include "support/cad_fixture.hpp"
#include "support/fake_cad.hpp"
#include "support/http_client.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Connection;
using testing::postJSON;

const std::string kStatusPath = "/v1/me/units/u1/status";
const std::string kStatus = R"({"action":"unit.status","value":"available","source":"deck"})";

// The real server, signed in to a fake CAD service whose status changes take `slow`, while
// emergencies are answered at once.
struct SlowService {
  testing::FakeCAD fake;
  testing::ServerFixture server;

  SlowService(std::chrono::milliseconds slow, edge::ServerOptions options)
      : server({}, {}, options) {
    fake.onSync(R"([{"id":"u1","callsign":"1A"}])", "[]");
    fake.on("POST", kStatusPath, {204, "", slow});
    fake.on("POST", "/v1/units/u1/emergency", {204, ""});
    testing::signIn(server.app(), fake);
    testing::selectUnit(server.app(), "u1");
  }

  // Posts `count` status changes on connections of their own, none of which reads its reply,
  // and waits until `running` of them have reached the CAD service and the rest had time to
  // be queued.
  std::vector<std::unique_ptr<Connection>> occupy(int count, size_t running) {
    std::vector<std::unique_ptr<Connection>> out;
    for (int i = 0; i < count; ++i) {
      out.push_back(std::make_unique<Connection>(server.port()));
      out.back()->send(
          testing::request("POST", "/v1/actions", {{"Content-Type", "application/json"}}, kStatus));
    }
    for (int i = 0; i < 500 && fake.requestsTo(kStatusPath).size() < running; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fake.requestsTo(kStatusPath).size(), running);
    std::this_thread::sleep_for(500ms);
    return out;
  }

  json state() { return json::parse(testing::fetch(server.port(), "GET", "/v1/state").body); }
};

// Past the bound, every endpoint on the pool answers at once, and an action so refused is
// not logged: its client has its answer.
void expectBusy(unsigned short port) {
  for (std::string path : {"/v1/actions", "/v1/config", "/v1/system/autostart"}) {
    auto r = postJSON(port, path, path == "/v1/actions" ? kStatus : "{}");
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_EQ(r.body, "{\"error\":\"busy: try again\"}\n") << path;
  }
}

TEST(ActionLanes, QueuedActionsWhoseClientsHaveGoneAreLoggedAndNeverSent) {
  edge::ServerOptions small;
  small.workers = 2;
  small.urgentWorkers = 1;
  small.maxWaiting = 4;
  SlowService s(2000ms, small);
  auto clients = s.occupy(6, 2);  // two run, four wait
  expectBusy(s.server.port());
  EXPECT_TRUE(s.state()["recentActions"].empty());

  clients.clear();  // every client gives up
  // The two that started finish and are logged as usual; the four that waited are logged as
  // not sent, once a thread takes them up.
  json log;
  for (int i = 0; i < 100 && log.size() < 6; ++i) {
    std::this_thread::sleep_for(100ms);
    log = s.state()["recentActions"];
  }
  ASSERT_EQ(log.size(), 6u) << log.dump();
  int sent = 0, dropped = 0;
  for (const auto& e : log) {
    EXPECT_EQ(e["action"], "unit.status");
    EXPECT_EQ(e["value"], "available");
    EXPECT_EQ(e["source"], "deck");
    EXPECT_EQ(e["route"], kStatusPath);
    if (e["success"] == true) {
      ++sent;
    } else {
      EXPECT_EQ(e["error"], "not sent: the client had gone");
      ++dropped;
    }
  }
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(dropped, 4);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.fake.requestsTo(kStatusPath).size(), 2u);
  EXPECT_EQ(s.state()["recentActions"].size(), 6u);
}

TEST(ActionLanes, AnEmergencyIsAnsweredWhileSixtyFourSlowActionsWait) {
  // The service's own bounds: 32 workers, 64 waiting.
  SlowService s(4000ms, {});
  auto clients = s.occupy(96, 32);
  expectBusy(s.server.port());

  // Answered, its synchronisation included, while every status change still runs or waits:
  // none of them has been logged yet, and the refused one never is.
  auto r = postJSON(s.server.port(), "/v1/actions",
                    R"({"action":" Emergency.Activate ","value":"mayday","source":"deck"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json reply = json::parse(r.body);
  EXPECT_EQ(reply["ok"], true);
  ASSERT_EQ(reply["state"]["recentActions"].size(), 1u) << r.body;
  EXPECT_EQ(reply["state"]["lastAction"]["action"], "emergency.activate");
  EXPECT_EQ(s.fake.requestsTo("/v1/units/u1/emergency").size(), 1u);
  EXPECT_EQ(s.fake.requestsTo("/v1/me/units").size(), 1u);  // its synchronisation
  r = postJSON(s.server.port(), "/v1/actions", R"({"action":"emergency.clear"})");
  EXPECT_EQ(r.status, 200) << r.body;

  clients.clear();
  // A request queued behind them all is served once the queue has drained.
  for (int i = 0; i < 100; ++i) {
    if (testing::fetch(s.server.port(), "GET", "/v1/config").status == 200) break;
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.fake.requestsTo(kStatusPath).size(), 32u);
  const json log = s.state()["recentActions"];
  // The newest 50 entries: the status changes that ran, and at least the rest dropped.
  ASSERT_EQ(log.size(), 50u);
  size_t dropped = 0;
  for (const auto& e : log) {
    EXPECT_EQ(e["action"], "unit.status");
    if (e["success"] == false) {
      EXPECT_EQ(e["error"], "not sent: the client had gone");
      ++dropped;
    }
  }
  EXPECT_GE(dropped, 50u - 32u);
}

}  // namespace
}  // namespace telvo
