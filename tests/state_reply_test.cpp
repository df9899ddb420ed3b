// The /v1/state reply is kept whole between stores: every kind of store gives a fresh
// reply, and so does a time-derived field changing with time alone; what is sent is always
// the snapshot of the moment, whichever way the reply is written.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "actions/action_log.hpp"
#include "browserlink/subscribers.hpp"
#include "cad/sync.hpp"
#include "core/json_write.hpp"
#include "support/app_fixture.hpp"
#include "support/cad_fixture.hpp"
#include "support/fake_cad.hpp"
#include "support/http_client.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;
using testing::fetch;

const char* kUnits = R"([{"id":"u1","callsign":"A1"},{"id":"u2","callsign":"B2"}])";

struct StateServer {
  testing::FakeCAD fake;
  testing::ServerFixture server;

  StateServer() {
    fake.onSync(kUnits, "[]");
    testing::signIn(app(), fake);
  }
  core::App& app() { return server.app(); }
  // The reply as a polling client reads it, and what the snapshot says at this moment.
  std::string read() {
    auto r = fetch(server.port(), "GET", "/v1/state");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, core::json::encode(app().publicState()) + "\n");
    return r.body;
  }
  bool waitForSyncAfter(std::chrono::system_clock::time_point t) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
      core::ReadLock lock(app().mu);
      if (app().lastSync && app().lastSync->wall > t) return true;
    }
    return false;
  }
  testing::HttpReply post(const std::string& path, const std::string& body) {
    return fetch(server.port(), "POST", path, {{"Content-Type", "application/json"}}, body);
  }
};

TEST(StateReply, EveryKindOfStoreGivesAFreshReply) {
  StateServer s;
  core::App& app = s.app();
  int64_t sub = 0;
  const struct {
    const char* kind;
    std::function<void()> store;
  } stores[] = {
      {"sync", [&] { cad::syncState(app); }},
      {"sync error", [&] { cad::setSyncError(app, base::Error("CAD unreachable")); }},
      {"handoff",
       [&] {
         const auto handoffAt = core::Time::now().wall;
         auto r = s.post("/v1/auth/handoff", R"({"apiBaseUrl":")" + s.fake.baseURL() +
                                                 R"(","accessToken":")" + testing::kTestToken +
                                                 R"(","displayName":"Another"})");
         EXPECT_EQ(r.status, 200) << r.body;
         // Its synchronisation runs in the background: the next case starts after it.
         EXPECT_TRUE(s.waitForSyncAfter(handoffAt));
       }},
      {"heartbeat", [&] { EXPECT_EQ(s.post("/v1/streamdeck/heartbeat", "{}").status, 200); }},
      {"action log entry",
       [&] {
         core::ActionRequest action;
         action.Action = "cad.refresh";
         actions::recordAction(app, "", std::nullopt, action);
       }},
      {"settings save",
       [&] {
         auto r = s.post("/v1/config", R"({"cadBaseUrl":"https://cad.example.net"})");
         EXPECT_EQ(r.status, 200) << r.body;
       }},
      {"selection change",
       [&] { EXPECT_EQ(s.post("/v1/config", R"({"selectedUnitId":"u2"})").status, 200); }},
      {"subscriber added", [&] { sub = browserlink::addSubscriber(app, "mdt", nullptr); }},
      {"subscriber removed", [&] { browserlink::removeSubscriber(app, sub); }},
  };
  std::string before = s.read();
  EXPECT_EQ(s.read(), before);  // kept while nothing is stored
  for (const auto& c : stores) {
    c.store();
    const std::string after = s.read();
    EXPECT_NE(after, before) << c.kind;
    before = after;
  }
}

TEST(StateReply, TimeDerivedFieldsChangeTheReplyWithTimeAlone) {
  StateServer s;
  core::App& app = s.app();
  const struct {
    const char* field;
    std::function<void()> set;  // just before the field changes by itself
    const char* absentOrFalse;
    const char* after;
  } cases[] = {
      {"sessionAgeSeconds",
       [&] {
         app.session.LastHandoff = core::Time::now();
         app.session.LastHandoff.mono -= 600ms;
       },
       nullptr, "\"sessionAgeSeconds\":1,"},
      {"streamDeckConnected",
       [&] {
         app.streamDeckLastSeen = core::Time::now();
         app.streamDeckLastSeen->mono -= 5600ms;
       },
       "\"streamDeckConnected\":true,", "\"streamDeckConnected\":false,"},
  };
  for (const auto& c : cases) {
    {
      core::WriteLock lock(app.mu);
      c.set();
    }
    const auto generation = app.stateKey().generation;
    const std::string before = s.read();
    if (c.absentOrFalse) {
      EXPECT_NE(before.find(c.absentOrFalse), std::string::npos) << c.field;
    }
    EXPECT_EQ(before.find(c.after), std::string::npos) << c.field;
    std::this_thread::sleep_for(700ms);
    const std::string after = s.read();
    EXPECT_NE(after.find(c.after), std::string::npos) << c.field << ": " << after;
    EXPECT_EQ(app.stateKey().generation, generation) << c.field << ": nothing was stored";
  }
}

// The kept reply serves plain polling; a request whose reply differs (CORS headers for an
// Origin, HEAD, HTTP/1.0, a closing connection) gets its own, with the same body.
TEST(StateReply, RequestsThatDifferGetTheirOwnHeaders) {
  StateServer s;
  const auto plain = fetch(s.server.port(), "GET", "/v1/state");
  const auto origin =
      fetch(s.server.port(), "GET", "/v1/state", {{"Origin", "http://127.0.0.1:17891"}});
  EXPECT_EQ(origin.header("Access-Control-Allow-Origin"), "http://127.0.0.1:17891");
  EXPECT_EQ(origin.body, plain.body);
  const auto again = fetch(s.server.port(), "GET", "/v1/state");
  // The reply with CORS headers must not have been kept and handed to a client that sent no
  // Origin.
  EXPECT_FALSE(again.has("Access-Control-Allow-Origin"));
  EXPECT_EQ(again.headers, plain.headers);
  EXPECT_EQ(again.body, plain.body);

  testing::Connection head(s.server.port());
  head.send(testing::request("HEAD", "/v1/state"));
  // A HEAD reply announces the length of the GET body but sends none, so the reader must not wait
  // for those bytes.
  const auto h = head.read(true);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.header("Content-Length"), std::to_string(plain.body.size()));

  testing::Connection closing(s.server.port());
  closing.send(testing::request("GET", "/v1/state", {{"Connection", "close"}}));
  const auto c = closing.read();
  EXPECT_FALSE(c.keepAlive);
  EXPECT_EQ(c.body, plain.body);

  testing::Connection old(s.server.port());
  // Written out by hand to send an HTTP/1.0 request line.
  old.send("GET /v1/state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  // The status line with its line break is 17 characters long; the cut drops anything that arrived
  // in the same read.
  EXPECT_EQ(old.readUntil("\r\n", 5s).substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

}  // namespace
}  // namespace telvo
